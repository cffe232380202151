// SPDX-License-Identifier: LGPL-2.1-or-later
// Item monikers: a name made of a delimiter and an item, as the running object table keys
// its entries.
#include <cwchar>
#include <string>

#include "unknown_base.h"
#include "comptr.h"
#include "moniker.h"
#include "task_memory.h"

namespace {

// Immutable once made, so any thread may use it.
class ItemMoniker final : public CUnknown, public IMoniker {
 public:
  explicit ItemMoniker(std::wstring name) : CUnknown(L"ItemMoniker", nullptr), m_name(std::move(name)) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // The object registered under this name in the running object table.
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IRunningObjectTablePtr table;
    HRESULT hr = GetRunningObjectTable(0, &table);
    if (FAILED(hr)) return hr;
    IUnknownPtr running;
    hr = table->GetObject(this, &running);
    if (FAILED(hr)) return hr;
    return running->QueryInterface(iid, object);
  }

  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }

  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    return copyToTaskMemory(m_name, name);
  }

  STDMETHODIMP IsEqual(IMoniker* other) override {
    if (other == nullptr) return E_INVALIDARG;
    LPOLESTR otherName = nullptr;
    HRESULT hr = other->GetDisplayName(nullptr, nullptr, &otherName);
    if (FAILED(hr)) return hr;
    const bool equal = m_name == otherName;
    CoTaskMemFree(otherName);
    return equal ? S_OK : S_FALSE;
  }

 private:
  const std::wstring m_name;  // delimiter and item
};

}  // namespace

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) {
  if (moniker == nullptr) return E_POINTER;
  *moniker = nullptr;
  if (item == nullptr) return E_INVALIDARG;
  auto* created = new (std::nothrow) ItemMoniker(std::wstring(delimiter ? delimiter : L"") + item);
  if (created == nullptr) return E_OUTOFMEMORY;
  return created->NonDelegatingQueryInterface(IID_IMoniker, reinterpret_cast<void**>(moniker));
}
