// SPDX-License-Identifier: LGPL-2.1-or-later
// CFileDialog: the open and save dialogs over QFileDialog. The filter is the home platform's
// "Name (*.x)|*.x|...||"; the selection comes back in the order the dialog gives it.
#pragma once
#include <QFileDialog>
#include <QStringList>

#include <Clipweave/Clipweave.h>

#include "cstring.h"

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;

// Walks a multiple selection: 0 once past its last path.
using POSITION = std::ptrdiff_t;

class CFileDialog {
 public:
  // `vistaStyle` false asks for the toolkit's own dialog rather than the desktop's.
  CFileDialog(bool openFileDialog, const CString& defaultExtension, const CString& fileName, DWORD flags,
              const CString& filter, QWidget* parent, DWORD size = 0, bool vistaStyle = true);
  int DoModal();  // IDOK or IDCANCEL
  CString GetPathName() const;  // the first chosen path
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& position) const;
  void SetTitle(const CString& title) { m_dialog.setWindowTitle(title); }

 private:
  QFileDialog m_dialog;
  QStringList m_chosen;
};
