// SPDX-License-Identifier: LGPL-2.1-or-later
// CUnknown: identity and reference counting for objects that implement interfaces.
// Reference counts are atomic; the object deletes itself when its count reaches 0.
#pragma once
#include <atomic>

#include "injected_fault.h"
#include "unknown.h"
#include "../platform_api.h"

struct INonDelegatingUnknown {
  STDMETHOD(NonDelegatingQueryInterface)(REFIID iid, void** object) PURE;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
  STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Hands out `p` as the requested interface, with a reference.
inline HRESULT GetInterface(IUnknown* p, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = p;
  p->AddRef();
  return S_OK;
}

class PLATFORM_API CUnknown : public INonDelegatingUnknown {
 public:
  // The count starts at 0: whoever creates the object takes the first reference.
  CUnknown(const wchar_t* name, IUnknown* outer);
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // Answers IID_IUnknown with the object's own identity; derived classes answer the rest
  // and call this last.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // Where IUnknown calls go: the aggregating object, or this object's own identity.
  IUnknown* GetOwner() const { return m_owner; }
  const wchar_t* Name() const { return m_name; }

 private:
  // The object's IUnknown identity when it is not aggregated.
  struct Identity final : IUnknown {
    CUnknown* self;
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
      if (const HRESULT injected = injected_fault::at(FaultKind::Query, iid); FAILED(injected)) {
        if (object != nullptr) *object = nullptr;
        return injected;
      }
      return self->NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return self->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return self->NonDelegatingRelease(); }
  };

  const wchar_t* m_name;
  Identity m_identity;
  IUnknown* m_owner;
  std::atomic<ULONG> m_references{0};
};

// Forwards a class's IUnknown methods to its owner; put it in the public section.
#define DECLARE_IUNKNOWN                                                            \
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {                 \
    return GetOwner()->QueryInterface(iid, object);                                 \
  }                                                                                 \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }           \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
