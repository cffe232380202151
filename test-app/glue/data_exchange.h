// SPDX-License-Identifier: LGPL-2.1-or-later
// The exchange between a dialog's members and its controls (DoDataExchange). Saving reads the
// controls into the members; a text that does not convert stops the exchange with the
// standard prompt and leaves the focus on that control.
#pragma once
#include "controls.h"
#include "cstring.h"

class CDialog;

class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  QWidget* PrepareCtrl(int id);  // the control's widget; remembered as the one to blame
  [[noreturn]] void Fail();      // focuses the last prepared control and ends the exchange

  const bool m_bSaveAndValidate;
  CDialog* const m_pDlgWnd;

 private:
  QWidget* m_lastControl = nullptr;
};

// Thrown by Fail, caught by UpdateData.
struct DataExchangeFailure {};

void DDX_Control(CDataExchange* pDX, int id, CControl& control);
void DDX_Text(CDataExchange* pDX, int id, CString& value);
// Numbers as "%.15g" out, any finite number (full stop as the decimal point) in.
void DDX_Text(CDataExchange* pDX, int id, double& value);
// The index of the checked button of the radio group that starts at `id`, -1 for none.
void DDX_Radio(CDataExchange* pDX, int id, int& value);
void DDX_Check(CDataExchange* pDX, int id, int& value);
