// SPDX-License-Identifier: LGPL-2.1-or-later
#include "class_registry.h"

#include <mutex>
#include <unordered_map>

#include "injected_fault.h"
#include "unknown.h"

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<CLSID, ClassFactory> factories;  // guarded by lock
};

// Built on first use, because ClassRegistration objects in other source files may run before this
// file's own statics.
Registry& registry() {
  static Registry instance;
  return instance;
}

// An empty factory removes the entry, and an empty result means the class was not registered.
ClassFactory exchangeFactory(REFCLSID clsid, ClassFactory factory) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  ClassFactory previous;
  auto it = r.factories.find(clsid);
  if (it != r.factories.end()) previous = std::move(it->second);
  if (factory)
    r.factories[clsid] = std::move(factory);
  else if (it != r.factories.end())
    r.factories.erase(it);
  return previous;
}

thread_local int t_initializeCount = 0;

}  // namespace

// Counted per thread, with the flags ignored. Later calls return S_FALSE, which is still a success
// and needs its own CoUninitialize.
HRESULT CoInitializeEx(void*, DWORD) { return t_initializeCount++ == 0 ? S_OK : S_FALSE; }
HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
void CoUninitialize() {
  if (t_initializeCount > 0) --t_initializeCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  // Asked before the lookup, so an injected failure is returned even for a class that is not
  // registered.
  if (const HRESULT injected = injected_fault::at(FaultKind::Creation, clsid); FAILED(injected)) return injected;
  // A copy, so the call below stays valid even if an override replaces the entry meanwhile.
  ClassFactory factory;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.factories.find(clsid);
    if (it == r.factories.end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;  // called unlocked: factories may create other objects
  }
  return factory(outer, iid, object);
}

HRESULT OleRun(IUnknown* object) { return object == nullptr ? E_INVALIDARG : S_OK; }

ClassRegistration::ClassRegistration(REFCLSID clsid, ClassFactory factory) {
  // A second registration of the same id replaces the first.
  exchangeFactory(clsid, std::move(factory));
}

ScopedClassOverride::ScopedClassOverride(REFCLSID clsid, ClassFactory factory)
    : m_clsid(clsid), m_previous(exchangeFactory(clsid, std::move(factory))) {}

ScopedClassOverride::~ScopedClassOverride() { exchangeFactory(m_clsid, std::move(m_previous)); }
