// SPDX-License-Identifier: LGPL-2.1-or-later
// The application object and the program's entry: one CWinAppEx per program; AfxWinMain makes
// the Qt application and runs its InitInstance.
#pragma once
#include <QIcon>

#include <Clipweave/Clipweave.h>

class CWinAppEx {
 public:
  CWinAppEx();  // becomes the program's application object
  virtual ~CWinAppEx();
  virtual BOOL InitInstance() { return TRUE; }
  QIcon LoadIcon(int id) const;

  CWnd* m_pMainWnd = nullptr;
};

CWinAppEx* AfxGetApp();
// Sets the Qt application up and runs the application object's InitInstance; the result is
// the program's exit status.
int AfxWinMain(int argc, char** argv);
