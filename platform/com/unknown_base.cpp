// SPDX-License-Identifier: LGPL-2.1-or-later
#include "unknown_base.h"

// Gives an object its identity and its count. With a null outer the owner is the object's own
// m_identity, so forwarded IUnknown calls come back to the non-delegating methods here; otherwise
// they go to the outer object.
CUnknown::CUnknown(const wchar_t* name, IUnknown* outer)
    : m_name(name), m_owner(outer != nullptr ? outer : &m_identity) {
  m_identity.self = this;
}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown) return GetInterface(&m_identity, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return ++m_references; }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  // Kept in a local, since m_references is gone once the object deletes itself.
  const ULONG remaining = --m_references;
  if (remaining == 0) delete this;
  return remaining;
}
