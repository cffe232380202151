// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ClipweaveTest.h"

#include "ClipweaveTestDlg.h"

BOOL CClipweaveTestApp::InitInstance() {
  // Qt's widgets need no common-controls registration and host no ActiveX controls.
  CWinAppEx::InitInstance();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    AfxMessageBox(CString(QStringLiteral("unable to initialize COM")), MB_OK);
    return FALSE;
  }
  {
    CClipweaveTestDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    CoUninitialize();
  }
  return FALSE;
}
