// SPDX-License-Identifier: LGPL-2.1-or-later
// A Qt widget that is a window of the platform: give its CWnd to the library, and the
// library's video renderers draw into it and its messages arrive on the widget's thread.
//
//   WindowWidget preview(groupBox);                       // GUI thread, like any widget
//   preview.setMessageHandler([&](const MSG& message) {   // posted messages, on the GUI thread
//     if (message.message == UWM_GraphNotify) job.onGraphNotify(codes, message.wParam, message.lParam);
//   });
//   job.renderToWindow(preview.cwnd(), &videoCallback, &audioCallback);
//
// Its client rectangle is the widget's rectangle. Presented pictures are painted whole (no
// tearing), black where nothing was presented; a resize starts the client area black. The platform window ends with the widget; a
// renderer still running then ends its run with EC_USERABORT.
#pragma once
#include <functional>
#include <memory>

#include <QImage>
#include <QWidget>

#include "../win32/cwnd.h"

#define CLIPWEAVE_QT_API __attribute__((visibility("default")))

class CLIPWEAVE_QT_API WindowWidget : public QWidget {
 public:
  explicit WindowWidget(QWidget* parent = nullptr);
  ~WindowWidget() override;

  HWND hwnd() const;
  CWnd* cwnd();

  // Receives every message posted to the window, on the widget's thread. Without a handler a
  // message goes to DispatchMessageW (the window procedure is DefWindowProcW).
  using MessageHandler = std::function<void(const MSG& message)>;
  void setMessageHandler(MessageHandler handler);

  // The client area as it will be painted next (for tests and screen captures).
  QImage picture() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Host;
  std::unique_ptr<Host> m_host;
  CWnd m_window;
  MessageHandler m_handler;
};
