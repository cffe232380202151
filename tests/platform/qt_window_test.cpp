// SPDX-License-Identifier: LGPL-2.1-or-later
// The Qt window host: a widget that is a platform window, offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>

#include <platform/qt/window_widget.h>
#include <platform/win32/presentation.h>

namespace {

// Checks a widget that doubles as a platform window: its client size, posted messages, presented
// pictures and destruction while another thread presents. Each test calls application() first,
// because Qt needs an application object before any widget; one is created on the first call and
// shared afterwards. The test body runs on the widget's thread, so queued messages move only when
// it processes events, through processUntil or directly.
QApplication& application() {
  // QApplication keeps references to argc and argv, so they are static and outlive the call.
  static int argc = 1;
  static char name[] = "qt_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // This has to come before the constructor, which picks the platform plugin; a value already in
    // the environment wins.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` or five seconds pass.
template <class F>
bool processUntil(F done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // The condition is asked once more, so one that came true in the last round still counts; `done`
  // must bear being called repeatedly.
  return done();
}

TEST(QtWindowHost, ItsClientRectangleIsTheWidgets) {
  application();
  WindowWidget widget;
  widget.resize(320, 200);
  RECT client{};
  ASSERT_TRUE(GetClientRect(widget.hwnd(), &client));
  EXPECT_EQ(CRect(client), CRect(0, 0, 320, 200));
  widget.resize(100, 50);
  ASSERT_TRUE(widget.cwnd()->GetSafeHwnd() == widget.hwnd());
  widget.cwnd()->GetClientRect(&client);
  EXPECT_EQ(CRect(client), CRect(0, 0, 100, 50));
}

TEST(QtWindowHost, MessagesPostedFromAnyThreadArriveInOrderOnTheWidgetsThread) {
  application();
  std::vector<WPARAM> received;
  bool onGuiThread = true;
  // Declared outside the block so that the handle can still be tested after the widget is gone.
  HWND window;
  {
    WindowWidget widget;
    window = widget.hwnd();
    widget.setMessageHandler([&](const MSG& message) {
      // One message on a wrong thread makes this false for good.
      onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
      EXPECT_EQ(message.hwnd, window);
      if (message.message == WM_USER + 7) received.push_back(message.wParam);
    });
    std::thread poster([&] {
      for (int i = 0; i < 200; ++i) PostMessageW(window, WM_USER + 7, WPARAM(i), 0);
    });
    // All 200 posts finish before any event is processed here, so they have to wait in a queue.
    poster.join();
    ASSERT_TRUE(processUntil([&] { return received.size() == 200; }));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(received[std::size_t(i)], WPARAM(i));
    EXPECT_TRUE(onGuiThread);
  }
  EXPECT_FALSE(IsWindow(window)) << "the window ends with the widget";
  EXPECT_FALSE(PostMessageW(window, WM_USER + 7, 0, 0));
}

TEST(QtWindowHost, PresentedPicturesArePaintedIntoTheWidget) {
  application();
  WindowWidget widget;
  widget.resize(64, 48);
  widget.show();
  std::vector<std::uint8_t> picture(std::size_t(20) * 10 * 4);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      // On a little-endian machine 0xff0000 is stored as the bytes 00 00 ff 00: blue, green, red,
      // unused.
      const std::uint32_t rgb = y < 5 ? 0xff0000 : 0x0000ff;  // red above blue: upright
      std::memcpy(&picture[std::size_t((y * 20 + x) * 4)], &rgb, 4);
    }
  ASSERT_TRUE(PresentPicture(widget.hwnd(), RECT{10, 5, 30, 15}, picture.data(), 80));
  // Only 10 columns and 8 rows fit in the 64 by 48 widget. The picture is cut, not scaled, so (63,
  // 40) shows its row 0, red, and (63, 47) its row 7, blue.
  ASSERT_TRUE(PresentPicture(widget.hwnd(), RECT{54, 40, 74, 50}, picture.data(), 80));  // past the corner
  QImage shown;
  ASSERT_TRUE(processUntil([&] {
    shown = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return shown.pixel(10, 5) == qRgb(255, 0, 0);
  }));
  // This is picture pixel (19, 4), the last column of the last red row.
  EXPECT_EQ(shown.pixel(29, 9), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(10, 10), qRgb(0, 0, 255));
  EXPECT_EQ(shown.pixel(9, 5), qRgb(0, 0, 0)) << "black where nothing was presented";
  EXPECT_EQ(shown.pixel(63, 40), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(63, 47), qRgb(0, 0, 255));
  EXPECT_EQ(widget.picture().pixel(20, 12), qRgb(0, 0, 255));
}

TEST(QtWindowHost, AWidgetDestroyedWhileARendererPresentsEndsItsWindowSafely) {
  application();
  auto* widget = new WindowWidget;
  widget->resize(32, 32);
  const HWND window = widget->hwnd();
  const std::vector<std::uint8_t> picture(32 * 32 * 4, 0x80);
  std::atomic<int> presented{0};
  // The loop ends only when a present is refused, so the join below would hang if the window
  // outlived its widget.
  std::thread renderer([&] {
    while (PresentPicture(window, RECT{0, 0, 32, 32}, picture.data(), 128)) ++presented;
  });
  while (presented.load() < 50) std::this_thread::yield();
  delete widget;
  renderer.join();  // it ends: the window refuses pictures once the widget is gone
  QCoreApplication::processEvents();  // updates queued for the widget are dropped
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
