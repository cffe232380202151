// The window table and the per-thread message queues.
#include "window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "window_host.h"

struct WindowObject {
  std::thread::id owner;
  WNDPROC procedure = nullptr;
  WindowHost* host = nullptr;  // null: messages go to the owner's queue
  LONG width = 0;
  LONG height = 0;
  LONG_PTR userData = 0;
};

namespace {

struct MessageQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<MSG> messages;  // guarded by lock
  bool quit = false;         // guarded by lock
  int exitCode = 0;
};

// Process-wide state; one lock guards the tables, each queue has its own.
struct WindowSystem {
  std::mutex lock;
  std::map<std::wstring, UINT> messageNames;
  std::map<std::wstring, WNDCLASSEXW> classes;
  std::unordered_map<HWND, std::unique_ptr<WindowObject>> windows;
  std::unordered_map<std::thread::id, std::shared_ptr<MessageQueue>> queues;
};

WindowSystem& system() {
  static WindowSystem instance;
  return instance;
}

std::shared_ptr<MessageQueue> queueOf(std::thread::id thread) {
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto& queue = s.queues[thread];
  if (!queue) queue = std::make_shared<MessageQueue>();
  return queue;
}

DWORD tickCount() {
  using namespace std::chrono;
  return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool matches(const MSG& m, HWND window, UINT filterMin, UINT filterMax) {
  if (m.message == WM_QUIT) return true;
  if (window != nullptr && m.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

// Takes (or only reads) the first matching message of the calling thread's queue.
bool take(MessageQueue& queue, MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!matches(*it, window, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) queue.messages.erase(it);
    return true;
  }
  if (queue.quit) {
    *out = MSG{nullptr, WM_QUIT, WPARAM(queue.exitCode), 0, tickCount(), {}};
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

WNDPROC procedureOf(HWND window) {
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto it = s.windows.find(window);
  return it == s.windows.end() ? nullptr : it->second->procedure;
}

HWND addWindow(std::unique_ptr<WindowObject> object) {
  HWND handle = object.get();
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  s.windows.emplace(handle, std::move(object));
  return handle;
}

HWND create(std::unique_ptr<WindowObject> object, LPVOID parameter) {
  HWND handle = addWindow(std::move(object));
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(parameter)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (name == nullptr || *name == L'\0') return 0;
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto [it, added] = s.messageNames.emplace(name, UINT(0xC000 + s.messageNames.size()));
  return it->second;
}

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr)
    return 0;
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto [it, added] = s.classes.emplace(windowClass->lpszClassName, *windowClass);
  if (!added) return 0;  // a class name is registered once
  it->second.lpszClassName = it->first.c_str();
  return ATOM(0xC000 + s.classes.size());
}

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int width, int height, HWND, HMENU,
                     HINSTANCE, LPVOID parameter) {
  if (className == nullptr) return nullptr;
  auto object = std::make_unique<WindowObject>();
  {
    WindowSystem& s = system();
    std::lock_guard guard(s.lock);
    auto it = s.classes.find(className);
    if (it == s.classes.end()) return nullptr;
    object->procedure = it->second.lpfnWndProc;
  }
  object->owner = std::this_thread::get_id();
  object->width = width == CW_USEDEFAULT || width < 0 ? 0 : width;
  object->height = height == CW_USEDEFAULT || height < 0 ? 0 : height;
  return create(std::move(object), parameter);
}

HWND CreateHostedWindow(WindowHost* host, WNDPROC procedure) {
  if (host == nullptr) return nullptr;
  auto object = std::make_unique<WindowObject>();
  object->owner = std::this_thread::get_id();
  object->procedure = procedure != nullptr ? procedure : &DefWindowProcW;
  object->host = host;
  return create(std::move(object), nullptr);
}

BOOL DestroyWindow(HWND window) {
  WNDPROC procedure = procedureOf(window);
  if (procedure == nullptr) return FALSE;
  procedure(window, WM_DESTROY, 0, 0);
  WindowSystem& s = system();
  std::unique_ptr<WindowObject> gone;
  {
    std::lock_guard guard(s.lock);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return FALSE;
    gone = std::move(it->second);
    s.windows.erase(it);
  }
  // Messages still queued for it are dropped when they are dispatched.
  return TRUE;
}

BOOL IsWindow(HWND window) {
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  return s.windows.count(window) != 0;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  if (rect == nullptr) return FALSE;
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return FALSE;
  const WindowObject& w = *it->second;
  *rect = w.host != nullptr ? w.host->clientRect() : RECT{0, 0, w.width, w.height};
  return TRUE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG posted{window, message, wParam, lParam, tickCount(), {}};
  std::thread::id owner = std::this_thread::get_id();
  if (window != nullptr) {
    WindowSystem& s = system();
    std::unique_lock guard(s.lock);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return FALSE;
    if (WindowHost* host = it->second->host) {
      guard.unlock();
      host->postMessage(posted);
      return TRUE;
    }
    owner = it->second->owner;
  }
  std::shared_ptr<MessageQueue> queue = queueOf(owner);
  {
    std::lock_guard guard(queue->lock);
    queue->messages.push_back(posted);
  }
  queue->arrived.notify_all();
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = procedureOf(window);
  return procedure == nullptr ? 0 : procedure(window, message, wParam, lParam);
}

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) return FALSE;
  std::shared_ptr<MessageQueue> queue = queueOf(std::this_thread::get_id());
  std::unique_lock guard(queue->lock);
  queue->arrived.wait(guard, [&] { return take(*queue, message, window, filterMin, filterMax, true); });
  return message->message != WM_QUIT;
}

BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (message == nullptr) return FALSE;
  std::shared_ptr<MessageQueue> queue = queueOf(std::this_thread::get_id());
  std::lock_guard guard(queue->lock);
  return take(*queue, message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

void PostQuitMessage(int exitCode) {
  std::shared_ptr<MessageQueue> queue = queueOf(std::this_thread::get_id());
  {
    std::lock_guard guard(queue->lock);
    queue->quit = true;
    queue->exitCode = exitCode;
  }
  queue->arrived.notify_all();
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto it = s.windows.find(window);
  if (it == s.windows.end() || index != GWLP_USERDATA) return 0;
  return std::exchange(it->second->userData, value);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto it = s.windows.find(window);
  return it == s.windows.end() || index != GWLP_USERDATA ? 0 : it->second->userData;
}
