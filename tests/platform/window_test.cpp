// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <platform/win32/cwnd.h>
#include <platform/win32/presentation.h>
#include <platform/win32/window_host.h>
#include <platform/win32/window.h>

namespace {

// Exercises the window layer: message numbers and queues, the link between CWnd objects and
// handles, and pictures presented to plain and hosted windows. Plain windows share one procedure,
// which records messages from WM_USER up in this vector while the thread that owns the window
// dispatches them. The vector outlives a single test, so a test that counts its entries clears it
// first. Presented pictures are checked through a copy read back, a listener, or a host that
// counts its calls.
std::vector<MSG> g_received;

LRESULT recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Registered messages start at 0xC000 and pass this test, while system messages such as WM_CLOSE
  // stay out of the counts.
  if (message >= WM_USER) g_received.push_back(MSG{window, message, wParam, lParam, 0, {}});
  // Needed for closing: the default handling of WM_CLOSE destroys the window.
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeMessageWindow(int width = 0, int height = 0) {
  // A static initialiser runs once per process; registering the same class name a second time
  // would fail.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &recordingProcedure;
    windowClass.lpszClassName = L"WindowTest";
    return RegisterClassExW(&windowClass) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, L"WindowTest", L"", 0, 0, 0, width, height, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

TEST(WindowMessages, RegisteredNamesGiveOneNumberEach) {
  const UINT a = RegisterWindowMessageW(L"UWM_Test_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"UWM_Test_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}"), a);
  EXPECT_NE(RegisterWindowMessageW(L"UWM_Other"), a);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
}

TEST(WindowMessages, PostsFromOtherThreadsArriveInOrderAtTheOwnersQueue) {
  g_received.clear();
  HWND window = makeMessageWindow();
  ASSERT_NE(window, nullptr);
  const UINT message = RegisterWindowMessageW(L"UWM_Order");
  std::thread poster([&] {
    // The number goes out in both parameters, once negated, so a lost, swapped or reordered
    // message shows up.
    for (int i = 0; i < 100; ++i) PostMessageW(window, message, WPARAM(i), LPARAM(-i));
    // Posted last by the same thread, so it arrives behind the hundred others and ends the loop by
    // destroying the window.
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  // The loop asks IsWindow first, because GetMessageW would wait for ever on an empty queue once
  // the window is gone.
  MSG msg;
  while (IsWindow(window) && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  poster.join();
  ASSERT_EQ(g_received.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(g_received[std::size_t(i)].wParam, WPARAM(i));
    EXPECT_EQ(g_received[std::size_t(i)].lParam, LPARAM(-i));
  }
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessageW(window, message, 0, 0));
}

TEST(WindowMessages, PeekFiltersAndQuitEndsTheLoop) {
  HWND window = makeMessageWindow();
  PostMessageW(window, WM_USER + 1, 0, 0);
  PostMessageW(window, WM_USER + 2, 0, 0);
  MSG msg;
  // The filter takes the second message past the first, which stays in the queue.
  ASSERT_TRUE(PeekMessageW(&msg, window, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  // PM_NOREMOVE only looks, so the next call finds the same message again and takes it out.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The queue is empty by now, so the quit is the next thing GetMessageW sees; it returns zero and
  // passes the exit code in wParam.
  PostQuitMessage(3);
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  DestroyWindow(window);
}

TEST(Cwnd, AttachesAndFindsItsHandle) {
  HWND window = makeMessageWindow(320, 240);
  ASSERT_NE(window, nullptr);
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(CRect(client), CRect(0, 0, 320, 240));
  CWnd* temporary = CWnd::FromHandle(window);
  EXPECT_EQ(temporary->GetSafeHwnd(), window);
  {
    CWnd attached;
    ASSERT_TRUE(attached.Attach(window));
    EXPECT_EQ(CWnd::FromHandle(window), &attached);
    CWnd second;
    EXPECT_FALSE(second.Attach(window));  // one object per handle
    // Detaching ends the link but not the window: the lookup after the block still finds a wrapper
    // for the same handle.
    EXPECT_EQ(attached.Detach(), window);
  }
  EXPECT_EQ(CWnd::FromHandle(window)->GetSafeHwnd(), window);
  DestroyWindow(window);
  EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
}

// A picture of one colour, BGRX.
std::vector<std::uint8_t> solid(int width, int height, std::uint32_t rgb) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
  // Copies the number in memory order: on a little-endian machine 0xff0000 becomes the bytes 00 00
  // FF 00, which are blue, green, red and the spare one.
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], &rgb, 4);
  return pixels;
}

TEST(WindowPresentation, PlainWindowsKeepWhatWasPresentedClippedToTheClientArea) {
  HWND window = makeMessageWindow(8, 6);
  std::vector<RECT> heard;
  ASSERT_TRUE(SetPresentListener(window, [&](const RECT& destination, const std::uint8_t*, int) {
    heard.push_back(destination);
  }));
  const std::vector<std::uint8_t> red = solid(4, 4, 0xff0000), green = solid(4, 3, 0x00ff00);
  ASSERT_TRUE(PresentPicture(window, RECT{1, 1, 5, 5}, red.data(), 16));
  // Only 2x2 of the 4x3 pixels, from (6, 4) to (7, 5), lie inside the 8x6 client area. The last
  // argument is the row length in bytes: 4 pixels of 4 bytes.
  ASSERT_TRUE(PresentPicture(window, RECT{6, 4, 10, 7}, green.data(), 16));  // reaches past the corner
  PresentedPicture picture;
  ASSERT_TRUE(GetPresentedPicture(window, &picture));
  ASSERT_EQ(picture.width, 8);
  ASSERT_EQ(picture.height, 6);
  EXPECT_EQ(picture.presentations, 2u);
  // The mask drops the spare fourth byte, so only the colour is compared.
  const auto at = [&](int x, int y) { return picture.pixels[std::size_t(y * 8 + x)] & 0xffffff; };
  EXPECT_EQ(at(0, 0), 0u) << "black where nothing was presented";
  EXPECT_EQ(at(1, 1), 0xff0000u);
  // Right and bottom edges are exclusive: (4, 4) is the last red pixel, and x = 5 is already
  // outside.
  EXPECT_EQ(at(4, 4), 0xff0000u);
  EXPECT_EQ(at(5, 1), 0u);
  EXPECT_EQ(at(6, 4), 0x00ff00u);
  EXPECT_EQ(at(7, 5), 0x00ff00u);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(CRect(heard[1]), CRect(6, 4, 10, 7)) << "the listener hears the picture as given";

  DestroyWindow(window);
  EXPECT_FALSE(PresentPicture(window, RECT{0, 0, 4, 4}, red.data(), 16)) << "a window that is gone";
  EXPECT_FALSE(GetPresentedPicture(window, &picture));
}

// A host that counts what it is asked, from whatever thread.
class CountingHost final : public WindowHost {
 public:
  RECT clientRect() const override { return RECT{0, 0, 64, 48}; }
  void postMessage(const MSG&) override { ++messages; }
  void present(const RECT&, const std::uint8_t*, int) override { ++pictures; }
  // Atomic because the presenting thread raises them while the test's thread reads them.
  std::atomic<int> messages{0}, pictures{0};
};

TEST(WindowPresentation, AHostHearsNothingOnceItsWindowIsDestroyedWhilePresentersRun) {
  CountingHost host;
  HWND window = CreateHostedWindow(&host, nullptr);
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(CRect(client), CRect(0, 0, 64, 48));
  const std::vector<std::uint8_t> picture = solid(2, 2, 0x123456);
  std::atomic<bool> refused{false};
  std::thread presenter([&] {
    // Both calls return false once the window is gone. That is the only way out of the loop, and
    // join depends on it.
    while (PresentPicture(window, RECT{0, 0, 2, 2}, picture.data(), 8) && PostMessageW(window, WM_USER, 0, 0)) {
    }
    refused = true;
  });
  while (host.pictures.load() < 100) std::this_thread::yield();
  DestroyWindow(window);
  // Read while the presenter may still be running: a host call made after DestroyWindow would
  // raise the counts before join returns.
  const int pictures = host.pictures.load(), messages = host.messages.load();
  presenter.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(host.pictures.load(), pictures) << "no call after DestroyWindow returned";
  EXPECT_EQ(host.messages.load(), messages);
}

}  // namespace
