// SPDX-License-Identifier: LGPL-2.1-or-later
// _com_ptr_t: the reference-holding smart pointer every interface pointer lives in.
#pragma once
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "class_registry.h"
#include "com_error.h"
#include "unknown.h"

// Holds one counted reference to a COM object and releases it when the pointer is destroyed or
// given another object. Copies from the same interface add a reference and moves pass it on.
// Pointers to another interface go through queryFrom, so the result may be empty. Assignments,
// Attach and operator& drop the old reference through releaseHeld. Using an empty pointer with ->
// or * throws _com_error(E_POINTER), while QueryInterface returns E_POINTER.
template <class Interface>
class _com_ptr_t {
 public:
  using Interface_t = Interface;

  _com_ptr_t() noexcept = default;
  _com_ptr_t(std::nullptr_t) noexcept {}
  _com_ptr_t(Interface* p) noexcept : m_p(p) { addRef(); }
  // With addReference false, this takes over a reference the caller already owns, so the caller
  // must not release it too.
  _com_ptr_t(Interface* p, bool addReference) noexcept : m_p(p) {
    if (addReference) addRef();
  }
  // From a pointer to another interface: a query, leaving this empty when it fails.
  template <class Other, class = std::enable_if_t<!std::is_same_v<Other, Interface>>>
  _com_ptr_t(Other* p) {
    queryFrom(p);
  }
  template <class Other, class = std::enable_if_t<!std::is_same_v<Other, Interface>>>
  _com_ptr_t(const _com_ptr_t<Other>& p) {
    queryFrom(p.GetInterfacePtr());
  }
  _com_ptr_t(const _com_ptr_t& other) noexcept : m_p(other.m_p) { addRef(); }
  _com_ptr_t(_com_ptr_t&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~_com_ptr_t() { releaseHeld(); }

  _com_ptr_t& operator=(const _com_ptr_t& other) noexcept { return *this = other.m_p; }
  _com_ptr_t& operator=(_com_ptr_t&& other) noexcept {
    if (this != std::addressof(other)) {  // &other would call operator&, which empties it
      releaseHeld();
      m_p = std::exchange(other.m_p, nullptr);
    }
    return *this;
  }
  _com_ptr_t& operator=(Interface* p) noexcept {
    // AddRef comes before the release, so that assigning the pointer already held cannot destroy
    // the object in between.
    if (p != nullptr) p->AddRef();
    releaseHeld();
    m_p = p;
    return *this;
  }
  _com_ptr_t& operator=(std::nullptr_t) noexcept {
    releaseHeld();
    return *this;
  }
  template <class Other, class = std::enable_if_t<!std::is_same_v<Other, Interface>>>
  _com_ptr_t& operator=(Other* p) {
    // The query finishes in a temporary before the old reference goes. A failed query therefore
    // leaves this pointer empty, not unchanged.
    _com_ptr_t queried(p);
    return *this = std::move(queried);
  }
  template <class Other, class = std::enable_if_t<!std::is_same_v<Other, Interface>>>
  _com_ptr_t& operator=(const _com_ptr_t<Other>& p) {
    return *this = p.GetInterfacePtr();
  }

  // Creates as IUnknown, runs the object, then queries this interface.
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    releaseHeld();
    IUnknown* unknown = nullptr;
    HRESULT hr = CoCreateInstance(clsid, outer, context, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    hr = OleRun(unknown);
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(iidOf<Interface>(), reinterpret_cast<void**>(&m_p));
    // A successful query added its own reference, so the temporary IUnknown one is dropped on
    // success and failure alike.
    unknown->Release();
    return hr;
  }

  template <class Other>
  HRESULT QueryInterface(REFIID iid, Other*& out) const {
    if (m_p == nullptr) return E_POINTER;
    return m_p->QueryInterface(iid, reinterpret_cast<void**>(&out));
  }
  // Into another smart pointer, which then holds the reference.
  template <class Other>
  HRESULT QueryInterface(REFIID iid, _com_ptr_t<Other>& out) const {
    out = nullptr;
    if (m_p == nullptr) return E_POINTER;
    // &out calls the smart pointer's operator&, which gives the address of its emptied slot; that
    // slot then owns the returned reference.
    return m_p->QueryInterface(iid, reinterpret_cast<void**>(&out));
  }
  HRESULT QueryInterface(REFIID iid, void** out) const {
    if (m_p == nullptr) return E_POINTER;
    return m_p->QueryInterface(iid, out);
  }

  void Attach(Interface* p, bool addReference = false) noexcept {
    releaseHeld();
    m_p = p;
    if (addReference) addRef();
  }
  // The reference goes with the returned pointer, and the caller must release it.
  Interface* Detach() noexcept { return std::exchange(m_p, nullptr); }
  void Release() {
    if (m_p == nullptr) _com_issue_error(E_POINTER);
    releaseHeld();
  }
  void AddRef() {
    if (m_p == nullptr) _com_issue_error(E_POINTER);
    m_p->AddRef();
  }

  Interface* GetInterfacePtr() const noexcept { return m_p; }
  // Writing through this reference replaces the pointer without any AddRef or Release.
  Interface*& GetInterfacePtr() noexcept { return m_p; }
  operator Interface*() const noexcept { return m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  bool operator!() const noexcept { return m_p == nullptr; }

  Interface* operator->() const {
    if (m_p == nullptr) _com_issue_error(E_POINTER);
    return m_p;
  }
  Interface& operator*() const {
    if (m_p == nullptr) _com_issue_error(E_POINTER);
    return *m_p;
  }
  // Lends the slot to an out parameter; what was held is released first.
  Interface** operator&() noexcept {
    releaseHeld();
    return &m_p;
  }

  bool operator==(std::nullptr_t) const noexcept { return m_p == nullptr; }
  bool operator==(Interface* p) const noexcept { return m_p == p; }
  bool operator==(const _com_ptr_t& other) const noexcept { return m_p == other.m_p; }

 private:
  void addRef() noexcept {
    if (m_p != nullptr) m_p->AddRef();
  }
  void releaseHeld() noexcept {
    // m_p is emptied before Release runs, so code reached from the object's destruction finds this
    // pointer empty and cannot release twice.
    if (Interface* p = std::exchange(m_p, nullptr)) p->Release();
  }
  template <class Other>
  void queryFrom(Other* p) {
    // Called from constructors, while m_p is still null. A failed query hands out no reference, so
    // m_p is reset without a Release.
    if (p != nullptr && FAILED(p->QueryInterface(iidOf<Interface>(), reinterpret_cast<void**>(&m_p))))
      m_p = nullptr;
  }

  Interface* m_p = nullptr;
};
