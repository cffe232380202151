// SPDX-License-Identifier: LGPL-2.1-or-later
// Object creation by class id. The platform's components register themselves at load time;
// tests may put a stand-in under a real class id for the length of one test.
#pragma once
#include <functional>
#include <new>

#include "../platform_api.h"
#include "guid.h"
#include "hresult.h"

struct IUnknown;

enum : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};
enum : DWORD { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };

// Makes a new object, aggregated in `outer` if given, and queries `iid` of it.
using ClassFactory = std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)>;

PLATFORM_API HRESULT CoInitializeEx(void* reserved, DWORD flags);
PLATFORM_API HRESULT CoInitialize(void* reserved);
PLATFORM_API void CoUninitialize();
PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                      void** object);
// Puts an object into its running state; our objects are running once made.
PLATFORM_API HRESULT OleRun(IUnknown* object);

// Registers a class at load time: `static ClassRegistration r(CLSID_X, &createObject<X>);`
struct PLATFORM_API ClassRegistration {
  ClassRegistration(REFCLSID clsid, ClassFactory factory);
};

// Replaces the factory of a class id while it lives; the earlier one comes back after it.
class PLATFORM_API ScopedClassOverride {
 public:
  ScopedClassOverride(REFCLSID clsid, ClassFactory factory);
  ~ScopedClassOverride();
  ScopedClassOverride(const ScopedClassOverride&) = delete;
  ScopedClassOverride& operator=(const ScopedClassOverride&) = delete;

 private:
  CLSID m_clsid;
  ClassFactory m_previous;
};

// The factory of a plain class whose reference count starts at 0 (see CUnknown).
template <class T>
HRESULT createObject(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  T* created = new (std::nothrow) T();
  if (created == nullptr) return E_OUTOFMEMORY;
  created->AddRef();
  HRESULT hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}
