// SPDX-License-Identifier: LGPL-2.1-or-later
// The home platform's dialog model on Qt, as the dialogs of this program use it.
#pragma once
#include "controls.h"
#include "cstring.h"
#include "data_exchange.h"
#include "dialog.h"
#include "file_dialog.h"
#include "message_box.h"
#include "resources.h"
#include "system_menu.h"
#include "time_span.h"
#include "win_app.h"

// The file-name part of a path: the text after its last separator.
inline const wchar_t* PathFindFileNameW(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c != L'\0'; ++c)
    if (*c == L'/' && c[1] != L'\0') name = c + 1;
  return name;
}
