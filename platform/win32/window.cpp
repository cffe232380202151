// SPDX-License-Identifier: LGPL-2.1-or-later
// The window table, the per-thread message queues and what windows show.
#include "window.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "presentation.h"
#include "window_host.h"

namespace {

// What a window shows and who shows it. `lock` guards every member and is held across each
// call into the host, so that DestroyWindow, which clears `alive` under it, never leaves a
// call running into a host that is about to go.
struct Surface {
  std::mutex lock;
  // Goes false once and stays so. Whoever fetched the surface before the window ended must check
  // it after locking.
  bool alive = true;
  WindowHost* host = nullptr;          // null: a plain window
  LONG width = 0, height = 0;          // a plain window's client area
  std::vector<std::uint32_t> pixels;   // a plain window's: width * height once presented into
  unsigned long presentations = 0;
  PresentListener listener;
};

}  // namespace

// One entry of the window table; its address is the HWND. The surface is shared, so a call that
// has looked it up can still lock it after the entry is erased.
struct WindowObject {
  // The creating thread, whose queue receives messages posted to a plain window.
  std::thread::id owner;
  WNDPROC procedure = nullptr;
  std::shared_ptr<Surface> surface = std::make_shared<Surface>();
  LONG_PTR userData = 0;
};

namespace {

struct MessageQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<MSG> messages;  // guarded by lock
  // A flag instead of a queued message, so that quitting waits until no queued message matches.
  bool quit = false;         // guarded by lock
  int exitCode = 0;
};

// Process-wide state; one lock guards the tables, each queue has its own.
struct WindowSystem {
  // Released before a surface or queue lock is taken and before a window procedure runs, so
  // procedures can call back into these functions.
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

// Makes the queue on first use by either side, so a message posted before its thread first reads
// is kept. The shared pointer stays usable after the table lock is released.
std::shared_ptr<MessageQueue> queueOf(std::thread::id thread) {
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto& queue = s.queues[thread];
  if (!queue) queue = std::make_shared<MessageQueue>();
  return queue;
}

// Milliseconds on the steady clock, so setting the system time does not shift them. The cast to
// DWORD drops the high bits, so the value wraps.
DWORD tickCount() {
  using namespace std::chrono;
  return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// WM_QUIT passes every filter. Otherwise the window must match unless it is null, and the message
// must lie in the inclusive range; a range of 0 to 0 admits all messages.
bool matches(const MSG& m, HWND window, UINT filterMin, UINT filterMax) {
  if (m.message == WM_QUIT) return true;
  if (window != nullptr && m.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

// Takes (or only reads) the first matching message of the calling thread's queue.
bool take(MessageQueue& queue, MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  // The caller holds the queue's lock. Messages that do not match keep their place, so a filtered
  // read can take a later message before them.
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!matches(*it, window, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) queue.messages.erase(it);
    return true;
  }
  if (queue.quit) {
    *out = MSG{nullptr, WM_QUIT, WPARAM(queue.exitCode), 0, tickCount(), {}};
    // Clearing the flag makes one PostQuitMessage yield one removed WM_QUIT; a mere look leaves it
    // set.
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

// Null also means "no such window", because both ways of creating one store a procedure.
WNDPROC procedureOf(HWND window) {
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto it = s.windows.find(window);
  return it == s.windows.end() ? nullptr : it->second->procedure;
}

// The window may be destroyed between this lookup and the caller's lock on the surface, hence the
// callers' checks of `alive`.
std::shared_ptr<Surface> surfaceOf(HWND window) {
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  auto it = s.windows.find(window);
  return it == s.windows.end() ? nullptr : it->second->surface;
}

HWND addWindow(std::unique_ptr<WindowObject> object) {
  // Read before the move below empties `object`.
  HWND handle = object.get();
  WindowSystem& s = system();
  std::lock_guard guard(s.lock);
  s.windows.emplace(handle, std::move(object));
  return handle;
}

// The window enters the table before WM_CREATE is sent, so its procedure can already use the
// handle. A result of -1 refuses creation, and the window then also receives WM_DESTROY.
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
  // The size is read before insertion, so the first name gets 0xC000 and the second 0xC001. A
  // known name keeps its number, since emplace does not overwrite.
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
  // Points the stored class at the map's own key, which stays put, as the caller's string may not
  // last.
  it->second.lpszClassName = it->first.c_str();
  return ATOM(0xC000 + s.classes.size());
}

// Only the class name, the size and `parameter` have an effect. `parameter` itself becomes the
// lParam of WM_CREATE, without a structure around it.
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
  // A default or negative size becomes 0, so the pixel count computed from it is never negative.
  object->surface->width = width == CW_USEDEFAULT || width < 0 ? 0 : width;
  object->surface->height = height == CW_USEDEFAULT || height < 0 ? 0 : height;
  return create(std::move(object), parameter);
}

// The host is not owned and must live until DestroyWindow has returned. WM_CREATE goes to the
// procedure before this returns, so the host must be ready for calls by then.
HWND CreateHostedWindow(WindowHost* host, WNDPROC procedure) {
  if (host == nullptr) return nullptr;
  auto object = std::make_unique<WindowObject>();
  object->owner = std::this_thread::get_id();
  object->procedure = procedure != nullptr ? procedure : &DefWindowProcW;
  object->surface->host = host;
  return create(std::move(object), nullptr);
}

// Tells the procedure first, then removes the window, then shuts its surface. A host must not call
// this from inside one of its own calls: the surface lock is held there and is not recursive.
BOOL DestroyWindow(HWND window) {
  WNDPROC procedure = procedureOf(window);
  if (procedure == nullptr) return FALSE;
  procedure(window, WM_DESTROY, 0, 0);
  WindowSystem& s = system();
  // Declared outside both blocks, so the object is freed only after the table lock and its own
  // surface lock are released.
  std::unique_ptr<WindowObject> gone;
  {
    std::lock_guard guard(s.lock);
    auto it = s.windows.find(window);
    // No lock was held during WM_DESTROY, so the procedure or another thread may have removed the
    // window already.
    if (it == s.windows.end()) return FALSE;
    gone = std::move(it->second);
    s.windows.erase(it);
  }
  {
    std::lock_guard guard(gone->surface->lock);  // waits for a host call under way
    gone->surface->alive = false;
    gone->surface->host = nullptr;
    gone->surface->listener = nullptr;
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
  std::shared_ptr<Surface> surface = surfaceOf(window);
  if (!surface) return FALSE;
  std::lock_guard guard(surface->lock);
  if (!surface->alive) return FALSE;
  *rect = surface->host != nullptr ? surface->host->clientRect() : RECT{0, 0, surface->width, surface->height};
  return TRUE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG posted{window, message, wParam, lParam, tickCount(), {}};
  // With a null window the message goes to the calling thread's own queue.
  std::thread::id owner = std::this_thread::get_id();
  if (window != nullptr) {
    WindowSystem& s = system();
    std::unique_lock guard(s.lock);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return FALSE;
    std::shared_ptr<Surface> surface = it->second->surface;
    owner = it->second->owner;
    // The table lock goes before the surface lock is taken, so a slow host call holds up only its
    // own window.
    guard.unlock();
    std::lock_guard hosted(surface->lock);
    if (!surface->alive) return FALSE;
    if (surface->host != nullptr) {
      // A hosted window's messages bypass the queues here, so GetMessageW does not see them.
      surface->host->postMessage(posted);
      return TRUE;
    }
  }
  std::shared_ptr<MessageQueue> queue = queueOf(owner);
  {
    std::lock_guard guard(queue->lock);
    queue->messages.push_back(posted);
  }
  queue->arrived.notify_all();
  return TRUE;
}

// Calls the procedure directly on the calling thread, whichever thread owns the window. A window
// that is gone gives 0.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = procedureOf(window);
  return procedure == nullptr ? 0 : procedure(window, message, wParam, lParam);
}

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) return FALSE;
  std::shared_ptr<MessageQueue> queue = queueOf(std::this_thread::get_id());
  std::unique_lock guard(queue->lock);
  // The predicate itself copies and removes the message under the lock, so the wait ends with
  // `message` filled. An arrival that does not match leaves the thread waiting.
  queue->arrived.wait(guard, [&] { return take(*queue, message, window, filterMin, filterMax, true); });
  // FALSE on WM_QUIT ends the usual message loop.
  return message->message != WM_QUIT;
}

// Never waits. Without PM_REMOVE the message, or a pending quit, stays for the next read.
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (message == nullptr) return FALSE;
  std::shared_ptr<MessageQueue> queue = queueOf(std::this_thread::get_id());
  std::lock_guard guard(queue->lock);
  return take(*queue, message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

// Messages posted without a window have no procedure to go to and give 0.
LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

// WM_CLOSE destroys the window; the 0 returned for other messages also lets WM_CREATE succeed.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

// Messages already queued are still delivered to an unfiltered reader first. A second call before
// the quit is read replaces the exit code.
void PostQuitMessage(int exitCode) {
  std::shared_ptr<MessageQueue> queue = queueOf(std::this_thread::get_id());
  {
    std::lock_guard guard(queue->lock);
    queue->quit = true;
    queue->exitCode = exitCode;
  }
  queue->arrived.notify_all();
}

// Returns the previous value, so 0 can mean a first setting as well as an unknown window or index.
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

BOOL PresentPicture(HWND window, const RECT& destination, const std::uint8_t* bgrx, int stride) {
  std::shared_ptr<Surface> surface = surfaceOf(window);
  if (!surface || bgrx == nullptr) return FALSE;
  PresentListener listener;
  {
    std::lock_guard guard(surface->lock);
    if (!surface->alive) return FALSE;
    ++surface->presentations;
    // Copied so that it can run after the lock is released.
    listener = surface->listener;
    if (surface->host != nullptr) {
      surface->host->present(destination, bgrx, stride);
    } else {
      const LONG width = surface->width, height = surface->height;
      // Allocated at the first presentation, so a window never drawn into costs no pixel memory.
      if (surface->pixels.empty()) surface->pixels.assign(std::size_t(width) * std::size_t(height), 0);
      // Clips to the client area. With a destination from -10 to 30 in a window 20 wide, columns 0
      // to 19 are written, and each source row starts 10 pixels, or 40 bytes, in.
      const LONG left = std::max(destination.left, LONG{0}), right = std::min(destination.right, width);
      const LONG top = std::max(destination.top, LONG{0}), bottom = std::min(destination.bottom, height);
      for (LONG y = top; left < right && y < bottom; ++y) {
        const std::uint8_t* row = bgrx + std::ptrdiff_t(y - destination.top) * stride + (left - destination.left) * 4;
        std::memcpy(&surface->pixels[std::size_t(y) * std::size_t(width) + std::size_t(left)], row,
                    std::size_t(right - left) * 4);
      }
    }
  }
  // Called without the surface lock, so a listener may read the window back with
  // GetPresentedPicture. It gets the unclipped destination, for hosted windows too.
  if (listener) listener(destination, bgrx, stride);
  return TRUE;
}

BOOL GetPresentedPicture(HWND window, PresentedPicture* picture) {
  std::shared_ptr<Surface> surface = surfaceOf(window);
  if (!surface || picture == nullptr) return FALSE;
  std::lock_guard guard(surface->lock);
  // A hosted window's pixels are with its host, so there is nothing to copy here.
  if (!surface->alive || surface->host != nullptr) return FALSE;
  picture->width = surface->width;
  picture->height = surface->height;
  picture->pixels = surface->pixels;
  // Before the first presentation the stored pixels are empty; this fills the copy with black to
  // full size.
  picture->pixels.resize(std::size_t(surface->width) * std::size_t(surface->height), 0);
  picture->presentations = surface->presentations;
  return TRUE;
}

BOOL SetPresentListener(HWND window, PresentListener listener) {
  std::shared_ptr<Surface> surface = surfaceOf(window);
  if (!surface) return FALSE;
  std::lock_guard guard(surface->lock);
  if (!surface->alive) return FALSE;
  // A presentation that has already copied the old listener may still call it after this returns.
  surface->listener = std::move(listener);
  return TRUE;
}
