// SPDX-License-Identifier: LGPL-2.1-or-later
// Media types: the plain record handed across interfaces, and CMediaType, which owns its
// format block.
#pragma once
#include "../com/guid.h"
#include "../com/hresult.h"
#include "../platform_api.h"
#include "media_guids.h"

struct IUnknown;

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // CoTaskMemAlloc'd, owned by whoever owns the record
};

// Frees the format block (and the pUnk reference) and leaves the record without one.
PLATFORM_API void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees the record itself too; for records from CreateMediaType or an enumerator.
PLATFORM_API void DeleteMediaType(AM_MEDIA_TYPE* type);
// A new record copied from `source`, to be freed with DeleteMediaType; null when out of memory.
PLATFORM_API AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Deep copy into an uninitialised `target`.
PLATFORM_API HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

class PLATFORM_API CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();  // all zero, sample size 1, fixed-size samples, no format
  explicit CMediaType(const GUID* majorType);
  CMediaType(const AM_MEDIA_TYPE& other);
  CMediaType(const CMediaType& other);
  CMediaType(CMediaType&& other) noexcept;
  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  CMediaType& operator=(const CMediaType& other);
  CMediaType& operator=(CMediaType&& other) noexcept;
  ~CMediaType();

  // Equal when major type, subtype, format type and format block are.
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  HRESULT Set(const CMediaType& other);
  HRESULT Set(const AM_MEDIA_TYPE& other);
  bool IsValid() const { return !(majortype == GUID_NULL); }

  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
  bool IsFixedSize() const { return bFixedSizeSamples != 0; }
  bool IsTemporalCompressed() const { return bTemporalCompression != 0; }

  void SetType(const GUID* type) { majortype = *type; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  void SetSampleSize(ULONG size);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(bool compressed) { bTemporalCompression = compressed; }
  bool SetFormat(const BYTE* format, ULONG length);
  // A zeroed block of `length` bytes, replacing any earlier one; null when out of memory.
  BYTE* AllocFormatBuffer(ULONG length);
  BYTE* ReallocFormatBuffer(ULONG length);
  void ResetFormatBuffer();
  void InitMediaType();

  // True when every field set in `partial` (non-null GUIDs, a format) matches.
  bool MatchesPartial(const CMediaType* partial) const;
};
