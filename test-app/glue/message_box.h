// SPDX-License-Identifier: LGPL-2.1-or-later
// Message boxes with the program's name as caption, owned by the window in front.
#pragma once
#include <functional>

#include "cstring.h"

constexpr unsigned MB_OK = 0x0;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

int AfxMessageBox(const CString& text, unsigned type = MB_OK);

// Runs `work`; a standard exception or a _com_error leaving it is shown in a message box
// instead of ending the program. True when `work` ran to its end.
bool AfxReportErrors(const std::function<void()>& work);
