// SPDX-License-Identifier: LGPL-2.1-or-later
// Drives the real dialogs from a test: finds controls by id, clicks and types, and answers the
// modal dialogs a handler opens (file dialogs, message boxes, the program's own) from inside
// their modal loops, one step after the other.
#pragma once
#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace dialog_driver {

QWidget* control(QWidget* dialog, int id);
// Clicks a control as a person would (a disabled one ignores it).
void click(QWidget* dialog, int id);
// Replaces the text of edit `id`, as typing would.
void type(QWidget* dialog, int id, const QString& text);
QString text(QWidget* dialog, int id);
bool enabled(QWidget* dialog, int id);
QStringList lines(QWidget* dialog, int id);  // of a list box
int selectedLine(QWidget* dialog, int id);   // -1 for none
// Selects line `index` of list box `id` with the mouse.
void selectLine(QWidget* dialog, int id, int index);
// Chooses `paths`, in this order, in an open or save file dialog and accepts it.
void chooseFiles(QWidget* fileDialog, const QStringList& paths);
QString messageText(QWidget* messageBox);
void acceptMessage(QWidget* messageBox);

// Steps run in order, each once the dialog it waits for is the active modal widget. A step
// that is not reached by the deadline fails the script and closes what is open, so a test
// never hangs.
class ModalScript {
 public:
  explicit ModalScript(int deadlineSeconds = 120);
  ~ModalScript();

  // Waits for a modal dialog of type T that no step has answered yet.
  template <class T>
  ModalScript& on(std::function<void(T*)> act) {
    return _add([](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; }, [act](QWidget* w) { act(dynamic_cast<T*>(w)); },
                true);
  }
  // Waits until the active modal widget is a T (answered before or not) and `ready` holds.
  template <class T>
  ModalScript& when(std::function<bool(T*)> ready, std::function<void(T*)> act) {
    return _add([ready](QWidget* w) { auto* t = dynamic_cast<T*>(w); return t != nullptr && ready(t); },
                [act](QWidget* w) { act(dynamic_cast<T*>(w)); }, false);
  }
  bool finished() const { return m_next == m_steps.size() && !m_failed; }
  QString failure() const { return m_failure; }

 private:
  struct Step {
    std::function<bool(QWidget*)> matches;
    std::function<void(QWidget*)> act;
    bool fresh;
  };
  ModalScript& _add(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> act, bool fresh);
  void _poll();

  std::vector<Step> m_steps;
  std::size_t m_next = 0;
  bool m_failed = false;
  QString m_failure;
  QTimer m_timer;
  qint64 m_deadline;
};

// Closes message boxes that stay unanswered for long (no script waits for them) and keeps
// their texts, so that a test meeting an unexpected error fails instead of hanging.
class UnexpectedMessages {
 public:
  UnexpectedMessages();
  QStringList texts() const { return m_texts; }

 private:
  QTimer m_timer;
  QStringList m_texts;
};

}  // namespace dialog_driver
