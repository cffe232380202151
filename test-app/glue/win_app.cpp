// SPDX-License-Identifier: LGPL-2.1-or-later
#include "win_app.h"

#include <QApplication>
#include <clocale>

#include "resources.h"

namespace {
CWinAppEx* g_application = nullptr;
}

CWinAppEx::CWinAppEx() { g_application = this; }
CWinAppEx::~CWinAppEx() {
  if (g_application == this) g_application = nullptr;
}

QIcon CWinAppEx::LoadIcon(int id) const { return loadIcon(id); }

CWinAppEx* AfxGetApp() { return g_application; }

int AfxWinMain(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ClipweaveTest"));
  // Qt takes the user's locale; numbers in the dialogs keep the full stop as on the home platform.
  std::setlocale(LC_NUMERIC, "C");
  if (g_application == nullptr) return 1;
  // There is no message pump after InitInstance: the program ends when it returns.
  g_application->InitInstance();
  return 0;
}
