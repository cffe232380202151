// SPDX-License-Identifier: LGPL-2.1-or-later
// The interval dialog (dialog 129): one start and end time, in seconds, for a selection of files.
#pragma once
#include "glue/afx.h"
#include "resource.h"

class CAddFilesDLG : public CDialog {
 public:
  enum { IDD = IDD_ADDFILES };
  explicit CAddFilesDLG(QWidget* parent = nullptr);

  double m_startTime = 0;  // set by the caller before the dialog runs
  double m_endTime = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
};
