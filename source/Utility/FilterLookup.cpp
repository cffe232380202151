// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FilterLookup.h"

#include <cwchar>
#include <string>

#include <platform/com/variant.h>
#include <platform/dshow/device_enumerator.h>

#include "ErrorReporting.h"

namespace ClipweaveLib {
namespace {

// A VARIANT cleared on every way out.
struct ScopedVariant {
  // The value starts as VT_EMPTY, so the VariantClear in the destructor is valid even when the
  // read that should fill it fails.
  ScopedVariant() { VariantInit(&value); }
  ~ScopedVariant() { VariantClear(&value); }
  // A copy would hold the same BSTR, and the two destructors would free it twice.
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT value;
};

}  // namespace

IBaseFilterPtr findFilterByName(const wchar_t* name, const GUID& category) {
  if (name == nullptr) CLIPWEAVE_CHECK(E_POINTER, "filter name NULL pointer");
  ICreateDevEnumPtr devices;
  CLIPWEAVE_CHECK(devices.CreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL), "CLSID_SystemDeviceEnum");
  IEnumMonikerPtr monikers;
  CLIPWEAVE_CHECK(devices->CreateClassEnumerator(category, &monikers, 0), "unable to create class enumerator");

  const std::wstring wanted(name);
  IBaseFilterPtr filter;
  monikers->Reset();  // a category without members left no enumerator: _com_error
  for (;;) {
    IMonikerPtr moniker;
    ULONG fetched = 0;
    // With one moniker asked for, anything but S_OK means none was delivered, so a failing
    // enumerator ends the search just as its end does.
    if (monikers->Next(1, &moniker, &fetched) != S_OK) break;
    IPropertyBagPtr bag;
    // A member that has no readable name is passed over, so one broken registration does not hide
    // those after it.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) continue;
    ScopedVariant friendlyName;
    if (FAILED(bag->Read(L"FriendlyName", &friendlyName.value, nullptr))) continue;
    if (friendlyName.value.vt != VT_BSTR || friendlyName.value.bstrVal == nullptr) continue;
    // The length comes from the BSTR itself. The comparison is exact: case and surrounding spaces
    // count.
    const std::wstring text(friendlyName.value.bstrVal, SysStringLen(friendlyName.value.bstrVal));
    if (text != wanted) continue;
    // The filter is created only after its name has matched. A failure here raises instead of
    // trying a later member of the same name.
    CLIPWEAVE_CHECK(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
                    "cannot bind moniker to filter");
    break;
  }
  return filter;
}

IPinPtr findPin(IBaseFilterPtr& filter, PIN_DIRECTION direction, const wchar_t* name) {
  if (!filter) CLIPWEAVE_CHECK(E_POINTER, "filter NULL pointer");
  if (name == nullptr) CLIPWEAVE_CHECK(E_POINTER, "pin NULL pointer");
  IEnumPinsPtr pins;
  CLIPWEAVE_CHECK(filter->EnumPins(&pins), "IEnumPins");
  pins->Reset();

  IPinPtr found;
  for (;;) {
    IPinPtr pin;
    const HRESULT next = pins->Next(1, &pin, nullptr);
    if (next == S_FALSE) break;
    // Unlike the moniker loop above, this one raises on a failing enumerator, so a null result
    // means that the pins were all looked at.
    CLIPWEAVE_CHECK(next, "Next");
    PIN_DIRECTION pinDirection = PINDIR_INPUT;
    CLIPWEAVE_CHECK(pin->QueryDirection(&pinDirection), "QueryDirection");
    if (pinDirection != direction) continue;
    PIN_INFO info{};
    const HRESULT queried = pin->QueryPinInfo(&info);
    // QueryPinInfo hands out a reference to the owning filter. It is released before the result is
    // checked, because the check may throw; the zeroed structure keeps the test valid after a
    // failure.
    if (info.pFilter != nullptr) info.pFilter->Release();
    CLIPWEAVE_CHECK(queried, "QueryPinInfo");
    // The read is bounded by the array, in case the name fills it without a terminator. A nameless
    // pin never matches, not even an empty `name`.
    const std::wstring pinName(info.achName, wcsnlen(info.achName, MAX_PIN_NAME));
    if (!pinName.empty() && pinName == name) {
      found = pin;
      break;
    }
  }
  return found;
}

}  // namespace ClipweaveLib
