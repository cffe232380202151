// SPDX-License-Identifier: LGPL-2.1-or-later
#include "file_dialog.h"

#include "message_box.h"

namespace {

// "AVI Files (*.avi)|*.avi|All Files (*.*)|*.*||" as Qt's name filters. Qt reads the patterns
// from the parentheses; "*.*" would ask for a dot in the name, which the home platform does not.
QStringList nameFilters(const CString& filter) {
  QStringList filters;
  const QStringList parts = filter.split(QLatin1Char('|'));
  // Parts go in pairs of label and pattern. The closing "||" leaves two empty parts at the end, so
  // the sample above splits into six and the loop stops at i = 4.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString name = parts[i];
    const qsizetype open = name.indexOf(QLatin1Char('('));
    // The label's own parentheses are cut, since the patterns are appended in a pair of their own:
    // "AVI Files (*.avi)" gives "AVI Files".
    if (open >= 0) name.truncate(open);
    QString patterns = parts[i + 1];
    // Qt separates patterns by spaces: "*.avi;*.mpg" becomes "*.avi *.mpg".
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    filters << name.trimmed() + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return filters;
}

}  // namespace

CFileDialog::CFileDialog(bool openFileDialog, const CString& defaultExtension, const CString& fileName, DWORD flags,
                         const CString& filter, QWidget* parent, DWORD, bool vistaStyle)
    : m_dialog(parent) {
  m_dialog.setObjectName(openFileDialog ? QStringLiteral("openFileDialog") : QStringLiteral("saveFileDialog"));
  m_dialog.setAcceptMode(openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  m_dialog.setFileMode(!openFileDialog                     ? QFileDialog::AnyFile
                       : (flags & OFN_ALLOWMULTISELECT) != 0 ? QFileDialog::ExistingFiles
                                                             : QFileDialog::ExistingFile);
  m_dialog.setOption(QFileDialog::DontUseNativeDialog, !vistaStyle);
  // The option is the inverse of the flag: without OFN_OVERWRITEPROMPT nothing is asked.
  m_dialog.setOption(QFileDialog::DontConfirmOverwrite, (flags & OFN_OVERWRITEPROMPT) == 0);
  m_dialog.setDefaultSuffix(defaultExtension);
  m_dialog.setNameFilters(nameFilters(filter));
  if (!fileName.isEmpty()) m_dialog.selectFile(fileName);
}

int CFileDialog::DoModal() {
  if (m_dialog.exec() != QDialog::Accepted) return IDCANCEL;
  // Replaced on acceptance only, so a cancelled run keeps the earlier selection.
  m_chosen = m_dialog.selectedFiles();
  return IDOK;
}

CString CFileDialog::GetPathName() const { return m_chosen.isEmpty() ? CString() : CString(m_chosen.front()); }

POSITION CFileDialog::GetStartPosition() const { return m_chosen.isEmpty() ? 0 : 1; }

// A position is the path's index plus one, which leaves 0 free to mean the end. With two paths, 1
// gives the first and moves to 2; 2 gives the second and moves to 0.
CString CFileDialog::GetNextPathName(POSITION& position) const {
  const CString path = m_chosen.value(position - 1);
  position = position < m_chosen.size() ? position + 1 : 0;
  return path;
}
