// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system_clock.h"

#include <chrono>
#include <new>

#include "../com/unknown_base.h"

namespace {

// Stateless; any thread.
class SystemClock final : public CUnknown, public IReferenceClock {
 public:
  SystemClock() : CUnknown(L"SystemClock", nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  // Converts the steady clock's count to 100 ns units, dropping the remainder: 1,234,567 ns gives
  // 12,345. The clock never steps back, and its starting point is arbitrary, so only differences
  // between readings mean anything, not a reading as a time of day.
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    if (time == nullptr) return E_POINTER;
    using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>;
    *time = std::chrono::duration_cast<Units>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return S_OK;
  }
};

}  // namespace

HRESULT createSystemClock(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  *clock = nullptr;
  auto* created = new (std::nothrow) SystemClock();
  if (created == nullptr) return E_OUTOFMEMORY;
  // The query writes the interface pointer into `clock`, which stays null if the allocation above
  // failed.
  return created->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(clock));
}
