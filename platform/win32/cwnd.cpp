// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cwnd.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct HandleMap {
  std::mutex lock;
  std::unordered_map<HWND, CWnd*> attached;
  std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary;  // for handles nobody attached
};

HandleMap& handles() {
  static HandleMap instance;
  return instance;
}

// Called with the map locked; the temporary lets go of its handle first, so that its
// destructor does not come back for the lock.
void dropTemporary(HandleMap& map, HWND window) {
  auto it = map.temporary.find(window);
  if (it == map.temporary.end()) return;
  it->second->m_hWnd = nullptr;
  map.temporary.erase(it);
}

}  // namespace

CWnd::~CWnd() { Detach(); }

BOOL CWnd::Attach(HWND window) {
  if (window == nullptr || m_hWnd != nullptr) return FALSE;
  HandleMap& map = handles();
  std::lock_guard guard(map.lock);
  if (map.attached.count(window) != 0) return FALSE;
  map.attached[window] = this;
  dropTemporary(map, window);
  m_hWnd = window;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (window == nullptr) return nullptr;
  HandleMap& map = handles();
  std::lock_guard guard(map.lock);
  auto it = map.attached.find(window);
  if (it != map.attached.end() && it->second == this) map.attached.erase(it);
  m_hWnd = nullptr;
  return window;
}

CWnd* CWnd::FromHandle(HWND window) {
  if (window == nullptr) return nullptr;
  HandleMap& map = handles();
  std::lock_guard guard(map.lock);
  auto it = map.attached.find(window);
  if (it != map.attached.end()) return it->second;
  // Temporaries of windows that are gone are dropped here, so the map stays small.
  for (auto t = map.temporary.begin(); t != map.temporary.end();) {
    const HWND handle = (t++)->first;
    if (!IsWindow(handle)) dropTemporary(map, handle);
  }
  auto& temporary = map.temporary[window];
  if (!temporary) {
    temporary = std::make_unique<CWnd>();
    temporary->m_hWnd = window;  // not in the attached map: it stands in, it does not own
  }
  return temporary.get();
}
