// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_SystemDeviceEnum: the registered filters of each category, as device monikers whose
// property bag names the filter and which make it when bound.
#include "device_enumerator.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

#include "../com/snapshot_enumerator.h"
#include "../com/unknown_base.h"
#include "../com/bstr.h"
#include "../com/class_registry.h"
#include "../com/comptr.h"
#include "../com/task_memory.h"

namespace {

// Keeps one process-wide list of filter classes by category and turns it into COM objects on
// request. Registration objects add entries, for good or for a scope. CreateClassEnumerator copies
// the entries of one category under the lock and wraps each copy in a moniker, from which a caller
// reads the name and class through a property bag or binds to create the filter. Monikers and bags
// hold copies, so they need no lock and outlive the removal of their entry.
struct Member {
  unsigned long id;
  CLSID category;
  std::wstring friendlyName;
  CLSID filter;
};

struct Registry {
  std::mutex lock;
  std::vector<Member> members;  // in registration order; guarded by lock
  // Taken and advanced under lock. The id tells apart two entries with the same category and
  // filter, so a scoped registration removes its own.
  unsigned long nextId = 1;
};

// Built on first use, because registrations in other files may run during static initialization
// before this file's globals exist. It is also destroyed after any static registration whose
// constructor used it, so their destructors still find the list.
Registry& registry() {
  static Registry instance;
  return instance;
}

unsigned long addMember(REFCLSID category, const wchar_t* friendlyName, REFCLSID filter) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  const unsigned long id = r.nextId++;
  r.members.push_back({id, category, friendlyName != nullptr ? friendlyName : L"", filter});
  return id;
}

// Read-only; any thread.
class DevicePropertyBag final : public CUnknown, public IPropertyBag {
 public:
  explicit DevicePropertyBag(const Member& member) : CUnknown(L"DevicePropertyBag", nullptr), m_member(member) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IPropertyBag) return GetInterface(static_cast<IPropertyBag*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    std::wstring text;
    if (std::wcscmp(name, L"FriendlyName") == 0)
      text = m_member.friendlyName;
    else if (std::wcscmp(name, L"CLSID") == 0)
      text = guidToString(m_member.filter);
    else
      return E_INVALIDARG;
    // The string is allocated before the caller's value is touched, so running out of memory
    // leaves that value as it was.
    BSTR string = SysAllocStringLen(text.data(), UINT(text.size()));
    if (string == nullptr) return E_OUTOFMEMORY;
    // This frees what the value held, so the caller must pass an initialized VARIANT, VT_EMPTY for
    // instance.
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = string;
    return S_OK;
  }
  STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  Member m_member;
};

// Immutable; any thread.
class DeviceMoniker final : public CUnknown, public IMoniker {
 public:
  explicit DeviceMoniker(const Member& member) : CUnknown(L"DeviceMoniker", nullptr), m_member(member) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Nothing is cached: each bind asks for a new filter, and an unknown class shows up here, not
    // at registration.
    return CoCreateInstance(m_member.filter, nullptr, CLSCTX_INPROC_SERVER, iid, object);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Refused before the bag is allocated, so the query at the end always finds its interface and
    // gives the caller the reference that owns the bag.
    if (!(iid == IID_IPropertyBag)) return E_NOINTERFACE;
    auto* bag = new (std::nothrow) DevicePropertyBag(m_member);
    if (bag == nullptr) return E_OUTOFMEMORY;
    return bag->NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    return copyToTaskMemory(displayName(), name);
  }
  // Compares display names, so any IMoniker can be passed. Two entries with the same category and
  // filter are equal even if their friendly names differ; a moniker that cannot give its name
  // counts as different.
  STDMETHODIMP IsEqual(IMoniker* other) override {
    if (other == nullptr) return E_POINTER;
    LPOLESTR theirs = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &theirs))) return S_FALSE;
    const bool same = displayName() == theirs;
    CoTaskMemFree(theirs);
    return same ? S_OK : S_FALSE;
  }

 private:
  std::wstring displayName() const {
    return L"@device:sw:" + guidToString(m_member.category) + L"\\" + guidToString(m_member.filter);
  }
  Member m_member;
};

// Stateless; any thread.
class SystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
 public:
  SystemDeviceEnum() : CUnknown(L"SystemDeviceEnum", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) override {
    if (monikers == nullptr) return E_POINTER;
    *monikers = nullptr;
    if (flags != 0) return E_INVALIDARG;
    // Copied out so that the lock is released before any moniker is made.
    std::vector<Member> members;
    {
      Registry& r = registry();
      std::lock_guard guard(r.lock);
      for (const Member& member : r.members)
        if (member.category == category) members.push_back(member);
    }
    // S_FALSE passes SUCCEEDED, so callers must test for it or for the null enumerator.
    if (members.empty()) return S_FALSE;
    std::vector<IMonikerPtr> named;
    for (const Member& member : members) {
      auto* moniker = new (std::nothrow) DeviceMoniker(member);
      if (moniker == nullptr) return E_OUTOFMEMORY;
      // Held by smart pointers from here on, so a failed allocation later in the loop releases the
      // monikers already made.
      named.emplace_back(static_cast<IMoniker*>(moniker));
    }
    return createSnapshotEnumerator<IEnumMoniker, IMoniker*, IMonikerPtr>(named, monikers);
  }
};

ClassRegistration registration(CLSID_SystemDeviceEnum, &createObject<SystemDeviceEnum>);

}  // namespace

// The id is dropped, so this entry stays listed until the process ends.
DeviceRegistration::DeviceRegistration(REFCLSID category, const wchar_t* friendlyName, REFCLSID filter) {
  addMember(category, friendlyName, filter);
}

ScopedDeviceRegistration::ScopedDeviceRegistration(REFCLSID category, const wchar_t* friendlyName, REFCLSID filter)
    : m_id(addMember(category, friendlyName, filter)) {}

ScopedDeviceRegistration::~ScopedDeviceRegistration() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // Finds the entry by id, not position, since earlier removals may have shifted it; the order of
  // the others is kept.
  std::erase_if(r.members, [&](const Member& m) { return m.id == m_id; });
}
