// SPDX-License-Identifier: LGPL-2.1-or-later
// The application: starts COM, runs the main dialog modally and ends.
#pragma once
#include "glue/afx.h"

class CClipweaveTestApp : public CWinAppEx {
 public:
  BOOL InitInstance() override;
};
