// SPDX-License-Identifier: LGPL-2.1-or-later
// The about box (dialog 100): no members, no exchange.
#pragma once
#include "glue/afx.h"
#include "resource.h"

class CAboutDlg : public CDialog {
 public:
  enum { IDD = IDD_ABOUTBOX };
  explicit CAboutDlg(QWidget* parent = nullptr) : CDialog(findDialogTemplate(IDD), parent) {}
};
