// SPDX-License-Identifier: LGPL-2.1-or-later
// CString: Qt's string with the MFC formatting the dialogs use. Formats are wide printf formats
// (%ls for a wide string) in the C locale.
#pragma once
#include <QString>
#include <string>

class CString : public QString {
 public:
  using QString::QString;
  CString() = default;
  CString(const QString& text) : QString(text) {}
  CString(const std::wstring& text) : QString(QString::fromStdWString(text)) {}

  void Format(const wchar_t* format, ...);
  bool IsEmpty() const { return isEmpty(); }
  std::wstring wide() const { return toStdWString(); }
};
