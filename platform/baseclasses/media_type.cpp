// SPDX-License-Identifier: LGPL-2.1-or-later
#include "media_type.h"

#include <cstring>
#include <new>
#include <utility>

#include "../com/task_memory.h"
#include "../com/unknown.h"

// Clearing the fields makes a second call harmless, which the destructor relies on after a move or
// a reset. The GUIDs and sample fields stay as they were.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.cbFormat != 0 || type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
  type.cbFormat = 0;
  type.pbFormat = nullptr;
  if (type.pUnk != nullptr) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  // The record itself must come from CoTaskMemAlloc, so a CMediaType or a record on the stack must
  // not be passed here.
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

// What the target held is overwritten, not freed; a record that already owns a block must be
// released first.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (target == nullptr || source == nullptr) return E_POINTER;
  *target = *source;
  // A length without a block, or a block of length 0, is copied as no format at all.
  if (source->cbFormat != 0 && source->pbFormat != nullptr) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (target->pbFormat == nullptr) {
      target->cbFormat = 0;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->cbFormat = 0;
    target->pbFormat = nullptr;
  }
  // The assignment above copied only the pointer; the copy needs a reference of its own, because
  // FreeMediaType will release one.
  if (target->pUnk != nullptr) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (type == nullptr) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    // Only the record's memory is given back. After a failed copy it has no block, and its pUnk
    // carries no reference, so FreeMediaType must not run on it.
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

// The base is zeroed first because InitMediaType begins by freeing whatever the fields point to.
CMediaType::CMediaType() : AM_MEDIA_TYPE{} { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) : CMediaType() { majortype = *majorType; }

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE{} {
  // Throwing from here means the destructor does not run, so the half-made copy releases nothing.
  if (FAILED(CopyMediaType(this, &other))) throw std::bad_alloc();
}

CMediaType::CMediaType(const CMediaType& other) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

CMediaType::CMediaType(CMediaType&& other) noexcept : AM_MEDIA_TYPE(other) {
  // The base copy took over both pointers; clearing them here leaves each with one owner.
  other.pbFormat = nullptr;
  other.cbFormat = 0;
  other.pUnk = nullptr;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  if (this != &other) {
    // The copy is complete before the old contents go, so a bad_alloc leaves this object
    // unchanged.
    CMediaType copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
  return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType& CMediaType::operator=(CMediaType&& other) noexcept {
  if (this != &other) {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = other;
    other.pbFormat = nullptr;
    other.cbFormat = 0;
    other.pUnk = nullptr;
  }
  return *this;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

// The sample size, the fixed-size and compression flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const CMediaType& other) const {
  if (!(majortype == other.majortype) || !(subtype == other.subtype) ||
      !(formattype == other.formattype) || cbFormat != other.cbFormat)
    return false;
  if (cbFormat == 0) return true;
  return pbFormat != nullptr && other.pbFormat != nullptr &&
         std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& other) { return Set(static_cast<const AM_MEDIA_TYPE&>(other)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
  if (this == &other) return S_OK;
  // A plain record has no destructor, so its block and reference can pass to this object below.
  // Unlike assignment, running out of memory is returned, not thrown, and the old contents stay.
  AM_MEDIA_TYPE copy;
  HRESULT hr = CopyMediaType(&copy, &other);
  if (FAILED(hr)) return hr;
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = copy;
  return S_OK;
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    // lSampleSize keeps its old value, but GetSampleSize returns 0 once the samples are variable.
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
  // The old block is freed first, so `format` must not point into it, and a failure leaves no
  // format. Null for length 0 is no failure.
  if (AllocFormatBuffer(length) == nullptr && length != 0) return false;
  if (length != 0) std::memcpy(pbFormat, format, length);
  return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  ResetFormatBuffer();
  if (length == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pbFormat == nullptr) return nullptr;
  std::memset(pbFormat, 0, length);
  // Set only once the block exists, so a failed allocation leaves length 0 with the null pointer.
  cbFormat = length;
  return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  // Length 0 still allocates one byte, so null means only that memory ran out; the old block is
  // then untouched.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length == 0 ? 1 : length));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, length);
  // Growing from 18 to 40 bytes keeps the 18 and leaves 22 zeros; shrinking from 40 to 18 keeps
  // the first 18.
  if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const {
  // A null GUID in `partial` matches any value. The format block is compared only when `partial`
  // names a format type.
  if (!(partial->majortype == GUID_NULL) && !(majortype == partial->majortype)) return false;
  if (!(partial->subtype == GUID_NULL) && !(subtype == partial->subtype)) return false;
  if (!(partial->formattype == GUID_NULL)) {
    if (!(formattype == partial->formattype) || cbFormat != partial->cbFormat) return false;
    if (cbFormat != 0 && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return false;
  }
  return true;
}
