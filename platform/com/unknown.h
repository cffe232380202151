// SPDX-License-Identifier: LGPL-2.1-or-later
// IUnknown and the interface-to-IID trait that stands in for __uuidof.
#pragma once
#include "guid.h"
#include "hresult.h"

template <class Interface>
class _com_ptr_t;

// Every interface gets its IID through this trait; declare it with DECLARE_INTERFACE_IID.
template <class Interface>
struct InterfaceIid;

template <class Interface>
constexpr const IID& iidOf() {
  return InterfaceIid<Interface>::value;
}

// Use at global scope. Declares IID_<name>, binds it to the interface so _com_ptr_t<name> can query for it, and
// names the smart pointer <name>Ptr.
#define DECLARE_INTERFACE_IID(name, text)              \
  struct name;                                         \
  inline constexpr IID IID_##name = makeGuid(text);    \
  template <>                                          \
  struct InterfaceIid<name> {                          \
    static constexpr const IID& value = IID_##name;    \
  };                                                   \
  using name##Ptr = _com_ptr_t<name>

DECLARE_INTERFACE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");
struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** object) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  ~IUnknown() = default;  // lifetime is the reference count's business
};
