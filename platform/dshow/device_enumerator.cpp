// CLSID_SystemDeviceEnum: the registered filters of each category, as device monikers whose
// property bag names the filter and which make it when bound.
#include "device_enumerator.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <new>
#include <vector>

#include "../baseclasses/unknown_base.h"
#include "../com/bstr.h"
#include "../com/class_registry.h"
#include "../com/comptr.h"
#include "../com/task_memory.h"

namespace {

struct Member {
  unsigned long id;
  CLSID category;
  std::wstring friendlyName;
  CLSID filter;
};

struct Registry {
  std::mutex lock;
  std::vector<Member> members;  // in registration order; guarded by lock
  unsigned long nextId = 1;
};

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
    BSTR string = SysAllocStringLen(text.data(), UINT(text.size()));
    if (string == nullptr) return E_OUTOFMEMORY;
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
    return CoCreateInstance(m_member.filter, nullptr, CLSCTX_INPROC_SERVER, iid, object);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IPropertyBag)) return E_NOINTERFACE;
    auto* bag = new (std::nothrow) DevicePropertyBag(m_member);
    if (bag == nullptr) return E_OUTOFMEMORY;
    return bag->NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (name == nullptr) return E_POINTER;
    const std::wstring text = displayName();
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (*name == nullptr) return E_OUTOFMEMORY;
    std::wmemcpy(*name, text.c_str(), text.size() + 1);
    return S_OK;
  }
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

// Used by the one thread that holds it.
class MonikerEnumerator final : public CUnknown, public IEnumMoniker {
 public:
  MonikerEnumerator(std::vector<Member> members, std::size_t position = 0)
      : CUnknown(L"MonikerEnumerator", nullptr), m_members(std::move(members)), m_position(position) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IEnumMoniker) return GetInterface(static_cast<IEnumMoniker*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (monikers == nullptr) return E_POINTER;
    if (fetched == nullptr && count != 1) return E_INVALIDARG;
    ULONG n = 0;
    for (; n < count && m_position < m_members.size(); ++n, ++m_position) {
      auto* moniker = new (std::nothrow) DeviceMoniker(m_members[m_position]);
      if (moniker == nullptr) {
        while (n > 0) monikers[--n]->Release();
        if (fetched) *fetched = 0;
        return E_OUTOFMEMORY;
      }
      moniker->NonDelegatingQueryInterface(IID_IMoniker, reinterpret_cast<void**>(&monikers[n]));
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const std::size_t left = m_members.size() - m_position;
    m_position += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMoniker** copy) override {
    if (copy == nullptr) return E_POINTER;
    auto* clone = new (std::nothrow) MonikerEnumerator(m_members, m_position);
    if (clone == nullptr) return E_OUTOFMEMORY;
    return clone->NonDelegatingQueryInterface(IID_IEnumMoniker, reinterpret_cast<void**>(copy));
  }

 private:
  std::vector<Member> m_members;
  std::size_t m_position;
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
    std::vector<Member> members;
    {
      Registry& r = registry();
      std::lock_guard guard(r.lock);
      for (const Member& member : r.members)
        if (member.category == category) members.push_back(member);
    }
    if (members.empty()) return S_FALSE;
    auto* enumerator = new (std::nothrow) MonikerEnumerator(std::move(members));
    if (enumerator == nullptr) return E_OUTOFMEMORY;
    return enumerator->NonDelegatingQueryInterface(IID_IEnumMoniker, reinterpret_cast<void**>(monikers));
  }
};

ClassRegistration registration(CLSID_SystemDeviceEnum, &createObject<SystemDeviceEnum>);

}  // namespace

DeviceRegistration::DeviceRegistration(REFCLSID category, const wchar_t* friendlyName, REFCLSID filter) {
  addMember(category, friendlyName, filter);
}

ScopedDeviceRegistration::ScopedDeviceRegistration(REFCLSID category, const wchar_t* friendlyName, REFCLSID filter)
    : m_id(addMember(category, friendlyName, filter)) {}

ScopedDeviceRegistration::~ScopedDeviceRegistration() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::erase_if(r.members, [&](const Member& m) { return m.id == m_id; });
}
