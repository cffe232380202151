// SPDX-License-Identifier: LGPL-2.1-or-later
#include "injected_fault.h"

#include <cstring>
#include <mutex>

namespace injected_fault {

// Keeps one armed fault in a shared record: the ScopedFault constructors fill it, take matches
// steps against it and fired reads it, all under its lock. g_armed lets steps skip that lock while
// no fault is set.
std::atomic<bool> g_armed{false};

namespace {

struct Armed {
  std::mutex lock;
  // Guarded by lock; meaningful while g_armed.
  FaultKind kind = FaultKind::Call;
  GUID id{};
  const char* call = nullptr;
  HRESULT result = S_OK;
  int remaining = 0;  // occurrences still to pass; the next after them fails
  bool fired = false;
};

Armed& armed() {
  static Armed instance;
  return instance;
}

}  // namespace

HRESULT take(FaultKind kind, REFGUID id, const char* call) {
  Armed& a = armed();
  std::lock_guard guard(a.lock);
  // Looks at g_armed again, as the fault may have ended since the caller's relaxed load.
  if (!g_armed.load() || a.fired || kind != a.kind) return S_OK;
  // Calls match by their text, not by pointer; the other kinds match by id.
  if (kind == FaultKind::Call ? std::strcmp(call, a.call) != 0 : !(id == a.id)) return S_OK;
  // With skip 2, two matching occurrences pass and the third fails.
  if (a.remaining-- > 0) return S_OK;
  a.fired = true;
  return a.result;
}

void arm(FaultKind kind, REFGUID id, const char* call, HRESULT result, int skip) {
  Armed& a = armed();
  std::lock_guard guard(a.lock);
  a.kind = kind;
  a.id = id;
  a.call = call;
  a.result = result;
  a.remaining = skip;
  a.fired = false;
  g_armed = true;
}

}  // namespace injected_fault

ScopedFault::ScopedFault(FaultKind kind, REFGUID id, HRESULT result, int skip) {
  injected_fault::arm(kind, id, nullptr, result, skip);
}

ScopedFault::ScopedFault(const char* call, HRESULT result, int skip) {
  injected_fault::arm(FaultKind::Call, GUID{}, call, result, skip);
}

ScopedFault::~ScopedFault() { injected_fault::g_armed = false; }

bool ScopedFault::fired() const {
  auto& a = injected_fault::armed();
  std::lock_guard guard(a.lock);
  return a.fired;
}
