// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dialog_driver.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

namespace dialog_driver {

// Finds controls by the id kept as their object name and works them with simulated mouse and
// keyboard input. Since exec() blocks the code that opened a dialog, ModalScript and
// UnexpectedMessages work from timers that fire inside the modal loop. A script must therefore be
// set up before the call that opens its first dialog. A missing control ends the process through
// qFatal, so callers get no null.
QWidget* control(QWidget* dialog, int id) {
  QWidget* found = dialog->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
  if (found == nullptr) qFatal("no control %d in dialog %s", id, qPrintable(dialog->objectName()));
  return found;
}

void click(QWidget* dialog, int id) {
  QWidget* w = control(dialog, id);
  // Near the left edge, where a check box or radio button has its indicator.
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
}

void type(QWidget* dialog, int id, const QString& value) {
  auto* edit = qobject_cast<QLineEdit*>(control(dialog, id));
  edit->selectAll();
  edit->del();
  QTest::keyClicks(edit, value);
}

QString text(QWidget* dialog, int id) {
  QWidget* w = control(dialog, id);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  // Buttons and labels are read through their Qt property; a widget without one gives an empty
  // string.
  return w->property("text").toString();
}

bool enabled(QWidget* dialog, int id) { return control(dialog, id)->isEnabled(); }

QStringList lines(QWidget* dialog, int id) {
  auto* list = qobject_cast<QListWidget*>(control(dialog, id));
  QStringList result;
  for (int i = 0; i < list->count(); ++i) result << list->item(i)->text();
  return result;
}

int selectedLine(QWidget* dialog, int id) {
  auto* list = qobject_cast<QListWidget*>(control(dialog, id));
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

void selectLine(QWidget* dialog, int id, int index) {
  auto* list = qobject_cast<QListWidget*>(control(dialog, id));
  // The line must be scrolled into view first, or its rectangle would lie outside the viewport
  // that gets the click.
  list->scrollToItem(list->item(index));
  const QRect place = list->visualItemRect(list->item(index));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
}

void chooseFiles(QWidget* fileDialog, const QStringList& paths) {
  auto* dialog = qobject_cast<QFileDialog*>(fileDialog);
  QStringList quoted;
  // Several paths are quoted and joined by spaces, as the dialog's name field expects; a single
  // one goes in bare.
  for (const QString& path : paths) quoted << (paths.size() > 1 ? QLatin1Char('"') + path + QLatin1Char('"') : path);
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  name->setText(quoted.join(QLatin1Char(' ')));
  // accept() is protected in QFileDialog, hence the call by name.
  QMetaObject::invokeMethod(dialog, "accept");  // as the Open or Save button does
}

QString messageText(QWidget* messageBox) { return qobject_cast<QMessageBox*>(messageBox)->text(); }

void acceptMessage(QWidget* messageBox) {
  auto* box = qobject_cast<QMessageBox*>(messageBox);
  box->button(QMessageBox::Ok)->click();
}

// One deadline covers the whole script, counted from construction and not from each step.
ModalScript::ModalScript(int deadlineSeconds)
    : m_deadline(QDateTime::currentMSecsSinceEpoch() + qint64(deadlineSeconds) * 1000) {
  m_timer.setInterval(10);
  QObject::connect(&m_timer, &QTimer::timeout, [this] { _poll(); });
  m_timer.start();
}

ModalScript::~ModalScript() { m_timer.stop(); }

ModalScript& ModalScript::_add(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> act, bool fresh) {
  m_steps.push_back({std::move(matches), std::move(act), fresh});
  return *this;
}

void ModalScript::_poll() {
  if (m_failed || m_next == m_steps.size()) return;
  QWidget* modal = QApplication::activeModalWidget();
  if (QDateTime::currentMSecsSinceEpoch() > m_deadline) {
    m_failed = true;
    m_failure = QStringLiteral("step %1 was not reached; the active modal widget is %2")
                    .arg(m_next)
                    .arg(modal != nullptr ? QString::fromLatin1(modal->metaObject()->className()) : QStringLiteral("none"));
    qWarning("%s", qPrintable(m_failure));
    // Close whatever is open so that the test can go on and report.
    while (QWidget* open = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(open)) dialog->done(QDialog::Rejected);
      else open->close();
      // A widget that refuses to close would keep this loop going forever.
      if (QApplication::activeModalWidget() == open) break;
    }
    return;
  }
  if (modal == nullptr || !modal->isVisible()) return;
  Step& step = m_steps[m_next];
  // An answered dialog can still be active on the next tick; the mark keeps a second `on` step
  // from taking it for a new one.
  if (step.fresh && modal->property("answeredByScript").toBool()) return;
  if (!step.matches(modal)) return;
  modal->setProperty("answeredByScript", true);
  // Advanced before the action runs, so ticks inside a nested loop look for the next step.
  // finished() can thus be true while the last action is still pending.
  ++m_next;
  // Acted on after this poll returns: the action may open a modal loop of its own, inside which
  // the timer must go on firing (Qt does not fire a timer inside its own handler).
  QTimer::singleShot(0, &m_timer, [act = step.act, target = QPointer<QWidget>(modal)] {
    // The dialog may have been destroyed in the meantime.
    if (target) act(target);
  });
}

UnexpectedMessages::UnexpectedMessages() {
  m_timer.setInterval(1000);
  QObject::connect(&m_timer, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    // Seen on two ticks in a row, at least ten seconds apart: nobody is answering it.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = box->property("firstSeen").toLongLong();
    // An unset property reads as 0, so the first sighting only stamps the box. Later ticks, one a
    // second, close it once ten seconds have passed.
    if (first == 0) {
      box->setProperty("firstSeen", now);
      return;
    }
    if (now - first < 10000) return;
    m_texts << box->text();
    qWarning("unexpected message box: %s", qPrintable(box->text()));
    box->done(QMessageBox::Ok);
  });
  m_timer.start();
}

}  // namespace dialog_driver
