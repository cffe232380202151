// SPDX-License-Identifier: LGPL-2.1-or-later
#include "controls.h"

#include <QListWidget>
#include <QProgressBar>
#include <QSignalBlocker>
#include <algorithm>
#include <utility>

// Forwards list-box and progress-bar calls to the Qt widget that Bind stored. The casts are
// unchecked, so a control must already be bound to a widget of the matching class. List changes
// run with the widget's signals blocked, which keeps a dialog's selection handler from running on
// them.
QListWidget* CListBox::list() const { return static_cast<QListWidget*>(m_widget); }

void CListBox::ResetContent() {
  const QSignalBlocker quiet(m_widget);
  list()->clear();
}

int CListBox::AddString(const CString& line) {
  const QSignalBlocker quiet(m_widget);
  list()->addItem(line);
  return list()->count() - 1;
}

int CListBox::GetCount() const { return list()->count(); }

int CListBox::GetCurSel() const {
  // Asks for the selection, not the current row, which clearSelection leaves in place.
  const QList<QListWidgetItem*> selected = list()->selectedItems();
  return selected.isEmpty() ? -1 : list()->row(selected.first());
}

int CListBox::SetCurSel(int index) {
  const QSignalBlocker quiet(m_widget);
  // With three lines, -1 clears and returns 0; 3 also clears but returns -1.
  if (index < 0 || index >= list()->count()) {
    list()->clearSelection();
    return index < 0 ? 0 : -1;
  }
  list()->setCurrentRow(index);  // selects it and scrolls it into view
  list()->scrollToItem(list()->item(index));
  return index;
}

CString CListBox::GetText(int index) const {
  QListWidgetItem* item = list()->item(index);
  return item != nullptr ? CString(item->text()) : CString();
}

QProgressBar* CProgressCtrl::bar() const { return static_cast<QProgressBar*>(m_widget); }

void CProgressCtrl::SetRange(short lower, short upper) { bar()->setRange(lower, upper); }

int CProgressCtrl::SetPos(int position) {
  const int previous = bar()->value();
  // QProgressBar ignores a value outside its range, so 120 in 0..100 must become 100 first.
  bar()->setValue(std::clamp(position, bar()->minimum(), bar()->maximum()));
  return previous;
}

int CProgressCtrl::GetPos() const { return bar()->value(); }

int CProgressCtrl::SetStep(int step) { return std::exchange(m_step, step); }

