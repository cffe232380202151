// SPDX-License-Identifier: LGPL-2.1-or-later
#include "data_exchange.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>
#include <cmath>

#include "dialog.h"
#include "message_box.h"

namespace {

// The text of an edit-like control.
QString textOf(QWidget* control) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  // Labels and buttons have a Qt text property; a widget without one reads as empty.
  return control->property("text").toString();
}

void setTextOf(QWidget* control, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(text);
    // setText leaves the cursor at the end, which would scroll a long text's beginning out of
    // view.
    edit->setCursorPosition(0);
    return;
  }
  control->setProperty("text", text);
}

}  // namespace

QWidget* CDataExchange::PrepareCtrl(int id) {
  m_lastControl = m_pDlgWnd->GetDlgItem(id);
  Q_ASSERT_X(m_lastControl != nullptr, "CDataExchange", "no control with this id");
  return m_lastControl;
}

void CDataExchange::Fail() {
  // Focus moves only while saving, when the user has input to correct.
  if (m_bSaveAndValidate && m_lastControl != nullptr) {
    m_lastControl->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(m_lastControl)) edit->selectAll();
  }
  // Unwinds through DoDataExchange to UpdateData, which returns false. Members exchanged before
  // this one keep their new values.
  throw DataExchangeFailure{};
}

void DDX_Control(CDataExchange* pDX, int id, CControl& control) {
  // Binds once; later exchanges skip PrepareCtrl and leave the remembered control as it was.
  if (control.widget() == nullptr) control.Bind(pDX->PrepareCtrl(id));
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
  QWidget* control = pDX->PrepareCtrl(id);
  if (pDX->m_bSaveAndValidate)
    value = textOf(control);
  else
    setTextOf(control, value);
}

void DDX_Text(CDataExchange* pDX, int id, double& value) {
  QWidget* control = pDX->PrepareCtrl(id);
  if (!pDX->m_bSaveAndValidate) {
    // Fifteen digits show 0.1 as "0.1", where seventeen would show 0.10000000000000001.
    setTextOf(control, QString::asprintf("%.15g", value));
    return;
  }
  bool converted = false;
  const double number = textOf(control).trimmed().toDouble(&converted);
  if (!converted || !std::isfinite(number)) {
    AfxMessageBox(CString(QStringLiteral("Please enter a number.")));
    // Fail throws, so the member keeps its old value after a bad entry.
    pDX->Fail();
  }
  value = number;
}

void DDX_Radio(CDataExchange* pDX, int id, int& value) {
  // The group, as the template made it, from this first button on.
  auto* first = qobject_cast<QAbstractButton*>(pDX->PrepareCtrl(id));
  QList<QAbstractButton*> group = first->group() != nullptr ? first->group()->buttons() : QList{first};
  // Drops the buttons before the first one, so indexes count from it: the button after it is 1.
  group.erase(group.begin(), group.begin() + group.indexOf(first));
  if (pDX->m_bSaveAndValidate) {
    value = -1;
    for (qsizetype i = 0; i < group.size(); ++i)
      if (group[i]->isChecked()) value = int(i);
    return;
  }
  QButtonGroup* exclusive = first->group();
  if (exclusive != nullptr) exclusive->setExclusive(false);  // so that none may be checked
  // A value of -1 matches no index and unchecks them all, which an exclusive group would refuse.
  for (qsizetype i = 0; i < group.size(); ++i) group[i]->setChecked(int(i) == value);
  if (exclusive != nullptr) exclusive->setExclusive(true);
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
  auto* box = qobject_cast<QAbstractButton*>(pDX->PrepareCtrl(id));
  // Saving yields just 0 or 1, so a member holding 2 checks the box and comes back as 1.
  if (pDX->m_bSaveAndValidate)
    value = box->isChecked() ? 1 : 0;
  else
    box->setChecked(value != 0);
}
