// SPDX-License-Identifier: LGPL-2.1-or-later
// Enumerators over snapshots: a copy of the items taken when the enumerator is made, so it
// stays valid while what it lists changes. Interface pointers are handed out with a
// reference; other kinds of item say how they are handed out by specialising SnapshotItem.
#pragma once
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "comptr.h"
#include "unknown_base.h"

// How a stored item goes out through Next, and how a handed-out one is taken back when Next
// fails part way. This one is for smart interface pointers.
template <class Stored>
struct SnapshotItem {
  template <class Element>
  static HRESULT copyOut(const Stored& item, Element* out) {
    *out = item.GetInterfacePtr();
    (*out)->AddRef();
    return S_OK;
  }
  template <class Element>
  static void release(Element item) {
    item->Release();
  }
};

// Interface (IEnumXxx) over Element, the type Next hands out, stored as Stored.
// Used by the one thread that holds it.
template <class Interface, class Element, class Stored>
class SnapshotEnumerator final : public CUnknown, public Interface {
 public:
  using Items = std::shared_ptr<const std::vector<Stored>>;
  explicit SnapshotEnumerator(Items items, std::size_t position = 0)
      : CUnknown(L"Enumerator", nullptr), m_items(std::move(items)), m_position(position) {}
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == iidOf<Interface>()) return GetInterface(static_cast<Interface*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  STDMETHODIMP Next(ULONG count, Element* out, ULONG* fetched) override {
    // Without a count to say how many came, only one may be asked for.
    if (out == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_position < m_items->size()) {
      HRESULT hr = copyOut((*m_items)[m_position], &out[n]);
      if (FAILED(hr)) {
        while (n > 0) release(out[--n]);
        if (fetched) *fetched = 0;
        return hr;
      }
      ++m_position;
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const std::size_t left = m_items->size() - m_position;
    m_position += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Interface** copy) override {
    if (copy == nullptr) return E_POINTER;
    auto* clone = new (std::nothrow) SnapshotEnumerator(m_items, m_position);
    if (clone == nullptr) return E_OUTOFMEMORY;
    return clone->NonDelegatingQueryInterface(iidOf<Interface>(), reinterpret_cast<void**>(copy));
  }

 private:
  static HRESULT copyOut(const Stored& item, Element* out) { return SnapshotItem<Stored>::copyOut(item, out); }
  static void release(Element item) { SnapshotItem<Stored>::release(item); }

  Items m_items;
  std::size_t m_position;
};

// A new enumerator over a copy of `source`'s items, with one reference.
template <class Interface, class Element, class Stored, class Source>
HRESULT createSnapshotEnumerator(const Source& source, Interface** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  auto items = std::make_shared<std::vector<Stored>>();
  for (const auto& item : source) items->emplace_back(item);
  auto* created = new (std::nothrow) SnapshotEnumerator<Interface, Element, Stored>(std::move(items));
  if (created == nullptr) return E_OUTOFMEMORY;
  return created->NonDelegatingQueryInterface(iidOf<Interface>(), reinterpret_cast<void**>(enumerator));
}
