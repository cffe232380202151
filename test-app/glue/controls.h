// SPDX-License-Identifier: LGPL-2.1-or-later
// The MFC control classes the dialogs keep as members, over the Qt widgets of their template.
// A control is bound to its widget by the first exchange (DDX_Control); UI thread only.
#pragma once
#include <QWidget>

#include "cstring.h"

class QListWidget;
class QProgressBar;

class CControl {
 public:
  void Bind(QWidget* widget) { m_widget = widget; }
  QWidget* widget() const { return m_widget; }
  void EnableWindow(bool enable = true) { m_widget->setEnabled(enable); }
  bool IsWindowEnabled() const { return m_widget->isEnabled(); }

 protected:
  QWidget* m_widget = nullptr;
};

class CButton : public CControl {};
class CEdit : public CControl {};

// Not sorted: lines stay in the order they were added. Changing the selection from code does not
// notify (LBN_SELCHANGE reports the user's changes only).
class CListBox : public CControl {
 public:
  void ResetContent();
  int AddString(const CString& line);  // the new line's index
  int GetCount() const;
  int GetCurSel() const;  // -1 (LB_ERR) without a selection
  int SetCurSel(int index);  // -1 clears the selection
  CString GetText(int index) const;

 private:
  QListWidget* list() const;
};

// Positions outside the range are clamped into it, as the home platform's bar does.
class CProgressCtrl : public CControl {
 public:
  void SetRange(short lower, short upper);
  int SetPos(int position);  // the previous position
  int GetPos() const;
  int SetStep(int step);  // the previous step; kept for callers, nothing steps the bar

 private:
  QProgressBar* bar() const;
  int m_step = 10;
};
