// SPDX-License-Identifier: LGPL-2.1-or-later
// Window messages posted to a platform window that a Qt object owns: they travel as Qt events
// to the object's thread. A message whose wParam carries an object that the receiver owns
// names how to free it, so that one never delivered (its receiver gone first) is not leaked.
#pragma once
#include <QEvent>
#include <QObject>
#include <atomic>
#include <functional>

#include <Clipweave/Clipweave.h>
#include <platform/win32/window_host.h>

// Frees the object a message's wParam carries.
using PayloadReclaim = void (*)(WPARAM wParam);

class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(const MSG& message, PayloadReclaim reclaim);
  ~WindowMessageEvent() override;  // frees the payload unless taken
  static QEvent::Type eventType();

  const MSG& message() const { return m_message; }
  // The receiver now owns the payload.
  void take() { m_reclaim = nullptr; }

 private:
  MSG m_message;
  PayloadReclaim m_reclaim;
};

// The host of a window whose messages go to `receiver` as WindowMessageEvents. postMessage and
// clientRect may be called on any thread; resize on the receiver's.
class QtMessageHost : public WindowHost {
 public:
  // `reclaimOf` says, for a message number, how to free its payload (null: it has none); it is
  // called on the posting thread and must not change while the window exists.
  QtMessageHost(QObject* receiver, std::function<PayloadReclaim(UINT)> reclaimOf);
  RECT clientRect() const override;
  void postMessage(const MSG& message) override;
  void present(const RECT&, const std::uint8_t*, int) override {}  // a dialog shows no video itself
  void resize(int width, int height);

 private:
  QObject* const m_receiver;
  const std::function<PayloadReclaim(UINT)> m_reclaimOf;
  std::atomic<LONG> m_width{0};
  std::atomic<LONG> m_height{0};
};
