// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RunningObjectTable.h"

#include <cstdint>
#include <cwchar>

#include <platform/com/com.h>
#include <platform/win32/process.h>

namespace ClipweaveLib {

// Registers an object under a name built from its address and the process id, and withdraws it
// later. The key that add receives in m_cookie is what remove, also run by the destructor, hands
// back to the table.
RunningObjectTable::RunningObjectTable() : m_cookie(0) {}

RunningObjectTable::~RunningObjectTable() { remove(); }

RunningObjectTable& RunningObjectTable::operator=(const RunningObjectTable& other) {
  m_cookie = other.m_cookie;
  return *this;
}

HRESULT RunningObjectTable::add(IUnknown* object) {
  IRunningObjectTablePtr table;
  if (FAILED(GetRunningObjectTable(0, &table))) return E_FAIL;
  // The whole address: cut to 32 bits, two graphs of one process could share a name.
  wchar_t name[256];
  // The 08 is a minimum width, so longer addresses are printed in full.
  std::swprintf(name, 256, L"FilterGraph %08jx pid %08x", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(object)),
                static_cast<unsigned>(GetCurrentProcessId()));
  IMonikerPtr moniker;
  HRESULT hr = CreateItemMoniker(L"!", name, &moniker);
  if (FAILED(hr)) return hr;
  return table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, moniker, &m_cookie);
}

void RunningObjectTable::remove() {
  if (m_cookie == 0) return;
  IRunningObjectTablePtr table;
  if (FAILED(GetRunningObjectTable(0, &table))) return;
  table->Revoke(m_cookie);
  // With the key zeroed, a repeated remove returns at once.
  m_cookie = 0;
}

}  // namespace ClipweaveLib
