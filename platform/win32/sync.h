// SPDX-License-Identifier: LGPL-2.1-or-later
// The MFC locks the library uses: a recursive critical section and its scoped holder.
#pragma once
#include <mutex>

#include "../platform_api.h"

// Wraps a recursive mutex: a thread may lock it again while holding it, and must unlock as often.
// The scoped holder below remembers whether it holds the section, so it takes at most one level,
// and its destructor releases only what it took.
class CCriticalSection {
 public:
  bool Lock() {
    m_mutex.lock();
    return true;
  }
  bool Unlock() {
    m_mutex.unlock();
    return true;
  }

 private:
  std::recursive_mutex m_mutex;
};

class CSingleLock {
 public:
  explicit CSingleLock(CCriticalSection* section, bool initialLock = false) : m_section(section) {
    if (initialLock) Lock();
  }
  ~CSingleLock() { Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

  bool Lock() {
    if (!m_locked && m_section != nullptr) m_locked = m_section->Lock();
    return m_locked;
  }
  bool Unlock() {
    // The section's Unlock returns true, which makes m_locked false.
    if (m_locked) m_locked = !m_section->Unlock();
    return !m_locked;
  }
  bool IsLocked() const { return m_locked; }

 private:
  CCriticalSection* m_section;
  bool m_locked = false;
};
