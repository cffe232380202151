#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <platform/win32/cwnd.h>
#include <platform/win32/window.h>

namespace {

std::vector<MSG> g_received;

LRESULT recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) g_received.push_back(MSG{window, message, wParam, lParam, 0, {}});
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeMessageWindow(int width = 0, int height = 0) {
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
    for (int i = 0; i < 100; ++i) PostMessageW(window, message, WPARAM(i), LPARAM(-i));
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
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
  ASSERT_TRUE(PeekMessageW(&msg, window, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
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
    EXPECT_EQ(attached.Detach(), window);
  }
  EXPECT_EQ(CWnd::FromHandle(window)->GetSafeHwnd(), window);
  DestroyWindow(window);
  EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
}

}  // namespace
