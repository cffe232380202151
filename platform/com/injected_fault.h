// SPDX-License-Identifier: LGPL-2.1-or-later
// Makes one platform step fail once, for tests of the failure paths the real components never
// take: the creation of a class (CoCreateInstance), a query for an interface (on any object
// of the platform's CUnknown), or a call of a named method ("IAMTimeline::SetDefaultFPS").
// While a ScopedFault lives, the step's occurrence number `skip` (0: the first) fails with
// `result`; every other occurrence, before and after, runs as usual. One fault at a time.
// Any thread may meet a fault; the fast path without one is a single relaxed load.
#pragma once
#include <atomic>

#include "../platform_api.h"
#include "guid.h"
#include "hresult.h"

enum class FaultKind { Creation, Query, Call };

class PLATFORM_API ScopedFault {
 public:
  // Creation: `id` is the class id; Query: the interface id.
  ScopedFault(FaultKind kind, REFGUID id, HRESULT result, int skip = 0);
  // Call: `call` is "Interface::Method", a literal.
  ScopedFault(const char* call, HRESULT result, int skip = 0);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  bool fired() const;  // the failing occurrence came
};

namespace injected_fault {

PLATFORM_API extern std::atomic<bool> g_armed;  // a ScopedFault lives
PLATFORM_API HRESULT take(FaultKind kind, REFGUID id, const char* call);

// S_OK, or the injected failure of this step.
inline HRESULT at(FaultKind kind, REFGUID id) {
  return g_armed.load(std::memory_order_relaxed) ? take(kind, id, nullptr) : S_OK;
}
inline HRESULT at(const char* call) {
  return g_armed.load(std::memory_order_relaxed) ? take(FaultKind::Call, GUID{}, call) : S_OK;
}

}  // namespace injected_fault

// The first line of a platform method that a test may make fail.
#define PLATFORM_FAULT_POINT(call)                                                \
  do {                                                                           \
    if (const HRESULT injected_ = injected_fault::at(call); FAILED(injected_)) { \
      return injected_;                                                          \
    }                                                                            \
  } while (false)
