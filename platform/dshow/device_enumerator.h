// SPDX-License-Identifier: LGPL-2.1-or-later
// The system device enumerator: the registered filters of a category, as monikers that carry a
// friendly name and make the filter.
#pragma once
#include <string>

#include "../com/moniker.h"
#include "filter.h"

inline constexpr CLSID CLSID_SystemDeviceEnum = makeGuid("cc5dbd52-e325-4d54-8168-764333661d06");
inline constexpr CLSID CLSID_AudioCompressorCategory = makeGuid("33D9A761-90C8-11D0-BD43-00A0C911CE86");
inline constexpr CLSID CLSID_VideoCompressorCategory = makeGuid("cc5dbd52-e325-4d54-8168-764333661d07");

DECLARE_INTERFACE_IID(ICreateDevEnum, "2202e123-070a-4aa8-9d49-38385b8b5317");
struct ICreateDevEnum : IUnknown {
  // S_FALSE and no enumerator for a category without members. `flags` must be 0.
  STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker** monikers, DWORD flags) PURE;
};

// Lists a filter class in a category at load time, after the members listed before it:
// `static DeviceRegistration r(CLSID_AudioCompressorCategory, L"Name", CLSID_X);`
struct PLATFORM_API DeviceRegistration {
  DeviceRegistration(REFCLSID category, const wchar_t* friendlyName, REFCLSID filter);
};

// Adds a member at the end of a category while it lives (tests).
class PLATFORM_API ScopedDeviceRegistration {
 public:
  ScopedDeviceRegistration(REFCLSID category, const wchar_t* friendlyName, REFCLSID filter);
  ~ScopedDeviceRegistration();
  ScopedDeviceRegistration(const ScopedDeviceRegistration&) = delete;
  ScopedDeviceRegistration& operator=(const ScopedDeviceRegistration&) = delete;

 private:
  unsigned long m_id;
};
