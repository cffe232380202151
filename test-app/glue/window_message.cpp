// SPDX-License-Identifier: LGPL-2.1-or-later
#include "window_message.h"

#include <QCoreApplication>

// Carries a message to the receiver's thread as a Qt event that owns the payload in wParam. The
// host looks up the reclaim function when posting; the event's destructor calls it unless take()
// cleared it, so a payload is freed whether or not the event was delivered.
WindowMessageEvent::WindowMessageEvent(const MSG& message, PayloadReclaim reclaim)
    : QEvent(eventType()), m_message(message), m_reclaim(reclaim) {}

WindowMessageEvent::~WindowMessageEvent() {
  if (m_reclaim != nullptr) m_reclaim(m_message.wParam);
}

QEvent::Type WindowMessageEvent::eventType() {
  // Registered once, on first use; the static's initialisation is thread-safe.
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

QtMessageHost::QtMessageHost(QObject* receiver, std::function<PayloadReclaim(UINT)> reclaimOf)
    : m_receiver(receiver), m_reclaimOf(std::move(reclaimOf)) {}

RECT QtMessageHost::clientRect() const { return RECT{0, 0, m_width.load(), m_height.load()}; }

void QtMessageHost::postMessage(const MSG& message) {
  // Qt deletes events still queued for an object that is destroyed, and with them the payload.
  QCoreApplication::postEvent(m_receiver, new WindowMessageEvent(message, m_reclaimOf(message.message)));
}

void QtMessageHost::resize(int width, int height) {
  m_width = width;
  m_height = height;
}
