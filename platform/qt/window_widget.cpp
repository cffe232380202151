// SPDX-License-Identifier: LGPL-2.1-or-later
#include "window_widget.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>

#include "../win32/window_host.h"

namespace {

// A posted message on its way to the widget's thread.
class MessageEvent final : public QEvent {
 public:
  static QEvent::Type type() {
    static const auto registered = QEvent::Type(QEvent::registerEventType());
    return registered;
  }
  explicit MessageEvent(const MSG& message) : QEvent(type()), m_message(message) {}
  const MSG& message() const { return m_message; }

 private:
  MSG m_message;
};

}  // namespace

// The platform calls it on any thread (one call at a time per window, see WindowHost); the
// widget's thread resizes and paints. m_frameLock guards m_frame, which renderers fill and
// paintEvent draws: a picture is either wholly in it or not yet, so none is torn.
class WindowWidget::Host final : public WindowHost {
 public:
  explicit Host(WindowWidget* widget) : m_widget(widget) { resized(widget->width(), widget->height()); }

  // On the widget's thread the widget's own size, which a hidden widget has before it hears
  // of it in resizeEvent; elsewhere the size of the last resizeEvent.
  RECT clientRect() const override {
    if (QThread::currentThread() == m_widget->thread()) return RECT{0, 0, m_widget->width(), m_widget->height()};
    return RECT{0, 0, m_width.load(), m_height.load()};
  }

  void postMessage(const MSG& message) override {
    QCoreApplication::postEvent(m_widget, new MessageEvent(message));
  }

  void present(const RECT& destination, const std::uint8_t* bgrx, int stride) override {
    QRect changed;
    {
      std::lock_guard guard(m_frameLock);
      const QRect target = QRect(int(destination.left), int(destination.top), int(destination.right - destination.left),
                                 int(destination.bottom - destination.top));
      changed = target.intersected(m_frame.rect());
      for (int y = changed.top(); y <= changed.bottom() && !changed.isEmpty(); ++y) {
        const std::uint8_t* row = bgrx + std::ptrdiff_t(y - target.top()) * stride + (changed.left() - target.left()) * 4;
        std::memcpy(m_frame.scanLine(y) + changed.left() * 4, row, std::size_t(changed.width()) * 4);
      }
    }
    if (changed.isEmpty()) return;
    // Queued to the widget's thread; dropped by Qt if the widget is gone by then.
    QMetaObject::invokeMethod(m_widget, [widget = m_widget, changed] { widget->update(changed); }, Qt::QueuedConnection);
  }

  // Widget's thread: a new size starts black. The pictures are placed anew in it, and what
  // stood at the old places would stay behind.
  void resized(int width, int height) {
    std::lock_guard guard(m_frameLock);
    if (!m_frame.isNull() && m_frame.width() == std::max(width, 1) && m_frame.height() == std::max(height, 1)) return;
    QImage frame(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    frame.fill(Qt::black);
    m_frame = std::move(frame);
    m_width = width;
    m_height = height;
  }

  void paint(QPainter& painter, const QRect& area) {
    std::lock_guard guard(m_frameLock);
    painter.drawImage(area.topLeft(), m_frame, area);
  }

  QImage picture() const {
    std::lock_guard guard(m_frameLock);
    return m_frame.copy();
  }

 private:
  WindowWidget* const m_widget;
  std::atomic<LONG> m_width{0}, m_height{0};
  mutable std::mutex m_frameLock;
  QImage m_frame;  // the client area, 0xffRRGGBB (BGRX in memory)
};

WindowWidget::WindowWidget(QWidget* parent) : QWidget(parent), m_host(std::make_unique<Host>(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel comes from the frame
  m_window.Attach(CreateHostedWindow(m_host.get(), nullptr));
}

WindowWidget::~WindowWidget() {
  // The window goes first: DestroyWindow waits for a call into the host under way, and none
  // comes after it.
  DestroyWindow(m_window.Detach());
}

HWND WindowWidget::hwnd() const { return m_window.GetSafeHwnd(); }

CWnd* WindowWidget::cwnd() { return &m_window; }

void WindowWidget::setMessageHandler(MessageHandler handler) { m_handler = std::move(handler); }

QImage WindowWidget::picture() const { return m_host->picture(); }

bool WindowWidget::event(QEvent* event) {
  if (event->type() != MessageEvent::type()) return QWidget::event(event);
  MSG message = static_cast<MessageEvent*>(event)->message();
  if (!IsWindow(message.hwnd)) return true;  // posted before the window ended
  if (m_handler)
    m_handler(message);
  else
    DispatchMessageW(&message);
  return true;
}

void WindowWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  m_host->paint(painter, event->rect());
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  m_host->resized(width(), height());
  QWidget::resizeEvent(event);
}
