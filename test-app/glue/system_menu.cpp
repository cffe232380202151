// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system_menu.h"

// Builds a popup menu whose entries all report their id to one callback. Close is added first,
// through the same AppendMenu that later entries use.
CMenu::CMenu(QWidget* owner, std::function<void(UINT id)> command) : m_menu(owner), m_command(std::move(command)) {
  m_menu.setObjectName(QStringLiteral("systemMenu"));
  AppendMenu(MF_STRING, SC_CLOSE, CString(QStringLiteral("&Close")));
}

bool CMenu::AppendMenu(UINT flags, UINT_PTR id, const CString& text) {
  if (flags & MF_SEPARATOR) {
    m_menu.addSeparator();
    return true;
  }
  QAction* action = m_menu.addAction(text);
  action->setData(QVariant::fromValue(qulonglong(id)));
  // The lambda keeps `this`, so the CMenu must stay where it was built.
  QObject::connect(action, &QAction::triggered, &m_menu, [this, id] { m_command(UINT(id)); });
  return true;
}

void CMenu::popup(const QPoint& where) { m_menu.popup(where); }
