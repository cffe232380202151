// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-wide running object table: objects registered under a moniker's name, so that
// inspection tools can find a running filter graph.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "snapshot_enumerator.h"
#include "unknown_base.h"
#include "comptr.h"
#include "moniker.h"
#include "task_memory.h"

namespace {

std::wstring displayNameOf(IMoniker* moniker) {
  LPOLESTR name = nullptr;
  if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || name == nullptr) return {};
  std::wstring text(name);
  CoTaskMemFree(name);
  return text;
}

// Called from any thread; m_lock guards m_entries and m_nextCookie. Registered objects are
// released outside the lock, since their destruction may come back here to revoke.
class RunningObjectTable final : public IRunningObjectTable {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IRunningObjectTable) {
      *object = static_cast<IRunningObjectTable*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (object == nullptr || name == nullptr) return E_INVALIDARG;
    Entry entry{0, object, name, displayNameOf(name)};
    std::lock_guard guard(m_lock);
    const bool taken = findLocked(entry.name) != nullptr;
    entry.cookie = m_nextCookie++;
    *cookie = entry.cookie;
    m_entries.push_back(std::move(entry));
    return taken ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }

  STDMETHODIMP Revoke(DWORD cookie) override {
    Entry revoked;
    {
      std::lock_guard guard(m_lock);
      auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.cookie == cookie; });
      if (it == m_entries.end()) return E_INVALIDARG;
      revoked = std::move(*it);
      m_entries.erase(it);
    }
    return S_OK;  // `revoked` lets go of the object here, unlocked
  }

  STDMETHODIMP IsRunning(IMoniker* name) override {
    if (name == nullptr) return E_INVALIDARG;
    const std::wstring key = displayNameOf(name);
    std::lock_guard guard(m_lock);
    return findLocked(key) != nullptr ? S_OK : S_FALSE;
  }

  STDMETHODIMP GetObject(IMoniker* name, IUnknown** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (name == nullptr) return E_INVALIDARG;
    const std::wstring key = displayNameOf(name);
    std::lock_guard guard(m_lock);
    const Entry* entry = findLocked(key);
    if (entry == nullptr) return MK_E_UNAVAILABLE;
    *object = entry->object;
    (*object)->AddRef();
    return S_OK;
  }

  STDMETHODIMP EnumRunning(IEnumMoniker** monikers) override {
    if (monikers == nullptr) return E_POINTER;
    std::vector<IMonikerPtr> names;
    {
      std::lock_guard guard(m_lock);
      for (const Entry& entry : m_entries) names.push_back(entry.moniker);
    }
    return createSnapshotEnumerator<IEnumMoniker, IMoniker*, IMonikerPtr>(names, monikers);
  }

 private:
  struct Entry {
    DWORD cookie = 0;
    IUnknownPtr object;
    IMonikerPtr moniker;
    std::wstring name;  // the moniker's display name, the key of lookups
  };

  const Entry* findLocked(const std::wstring& name) const {
    for (const Entry& entry : m_entries)
      if (entry.name == name) return &entry;
    return nullptr;
  }

  std::mutex m_lock;
  std::vector<Entry> m_entries;  // in order of registration
  DWORD m_nextCookie = 1;        // 0 is never a registration key
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table) {
  if (table == nullptr) return E_POINTER;
  *table = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  // Never destroyed: objects still registered at exit are not released into unloaded code.
  static RunningObjectTable* const instance = new RunningObjectTable;
  *table = instance;
  return S_OK;
}
