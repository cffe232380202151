// SPDX-License-Identifier: LGPL-2.1-or-later
#include "AddFilesDLG.h"

CAddFilesDLG::CAddFilesDLG(QWidget* parent) : CDialog(findDialogTemplate(IDD), parent) {}

void CAddFilesDLG::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_START_TIME, m_startTime);
  DDX_Text(pDX, IDC_END_TIME, m_endTime);
}

BOOL CAddFilesDLG::OnInitDialog() {
  CDialog::OnInitDialog();
  return TRUE;
}

void CAddFilesDLG::OnOK() {
  UpdateData(true);  // a refusal has shown its prompt; the base exchange below refuses again
  if (m_endTime >= 0 && m_endTime < m_startTime) {
    AfxMessageBox(CString(QStringLiteral("The start time must be less than the end time")), MB_OK);
    return;
  }
  CDialog::OnOK();
}
