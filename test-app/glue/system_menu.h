// SPDX-License-Identifier: LGPL-2.1-or-later
// The window menu ("system menu"). Linux window managers offer no way to add to theirs, so the
// dialog shows it as its context menu (right button, or Alt+Space); entries raise
// WM_SYSCOMMAND as on the home platform.
#pragma once
#include <QMenu>
#include <functional>

#include <Clipweave/Clipweave.h>

#include "cstring.h"

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT SC_CLOSE = 0xF060;

class CMenu {
 public:
  // `command` receives the id of each entry chosen.
  CMenu(QWidget* owner, std::function<void(UINT id)> command);
  bool AppendMenu(UINT flags, UINT_PTR id = 0, const CString& text = CString());
  void popup(const QPoint& where);
  QMenu* menu() { return &m_menu; }

 private:
  QMenu m_menu;
  std::function<void(UINT id)> m_command;
};
