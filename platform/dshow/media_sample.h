// SPDX-License-Identifier: LGPL-2.1-or-later
// Media samples and the allocators that pool them: the unit of data that travels from pin to
// pin, with its start and stop times in 100-nanosecond units.
#pragma once
#include "../baseclasses/media_type.h"
#include "../com/comptr.h"
#include "../com/unknown.h"

DECLARE_INTERFACE_IID(IMediaSample, "2202e123-070a-4aa8-9d49-38385b8b5301");
struct IMediaSample : IUnknown {
  STDMETHOD(GetPointer)(BYTE** buffer) PURE;
  STDMETHOD_(long, GetSize)() PURE;
  // VFW_E_SAMPLE_TIME_NOT_SET when the sample carries no time; `stop` may be null.
  STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* stop) PURE;
  // Null `start` clears the time; null `stop` makes it start + 1.
  STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* stop) PURE;
  STDMETHOD(IsSyncPoint)() PURE;  // S_OK or S_FALSE, as are the other Is... calls
  STDMETHOD(SetSyncPoint)(BOOL sync) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL preroll) PURE;
  STDMETHOD_(long, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(long length) PURE;
  // S_FALSE and null when the type has not changed since the last sample.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** type) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* type) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL discontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* stop) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* stop) PURE;
};

// On the pooled allocator's samples: memory lent by whoever fills the sample (a picture made
// ahead), so that it travels downstream with no copy. The sample points at it until it goes
// back to its pool, and holds a reference on its owner until then.
DECLARE_INTERFACE_IID(IMediaSampleLending, "2202e123-070a-4aa8-9d49-38385b8b5319");
struct IMediaSampleLending : IUnknown {
  STDMETHOD(Lend)(BYTE* data, long size, IUnknown* owner) PURE;
  // The owner of the memory lent, with a reference for the caller; S_FALSE and null when the
  // sample's memory is its own. Holding the owner keeps the memory after the sample is gone.
  STDMETHOD(GetLender)(IUnknown** owner) PURE;
};

struct ALLOCATOR_PROPERTIES {
  long cBuffers;
  long cbBuffer;
  long cbAlign;
  long cbPrefix;
};

constexpr DWORD AM_GBF_NOWAIT = 0x4;  // GetBuffer fails with VFW_E_TIMEOUT instead of waiting

DECLARE_INTERFACE_IID(IMemAllocator, "2202e123-070a-4aa8-9d49-38385b8b5302");
struct IMemAllocator : IUnknown {
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* properties) PURE;
  // Commit makes the buffers; Decommit wakes every GetBuffer waiter with VFW_E_NOT_COMMITTED.
  STDMETHOD(Commit)() PURE;
  STDMETHOD(Decommit)() PURE;
  // Waits for a free sample unless AM_GBF_NOWAIT; the sample returns to the pool on its last
  // Release.
  STDMETHOD(GetBuffer)(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) PURE;
  STDMETHOD(ReleaseBuffer)(IMediaSample* sample) PURE;
};

// A new pooled allocator, with a reference for the caller.
PLATFORM_API HRESULT CreateMemoryAllocator(IMemAllocator** allocator);

DECLARE_INTERFACE_IID(IMemInputPin, "2202e123-070a-4aa8-9d49-38385b8b5303");
struct IMemInputPin : IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** allocator) PURE;
  STDMETHOD(NotifyAllocator)(IMemAllocator* allocator, BOOL readOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* properties) PURE;
  // Called on the upstream streaming thread; S_FALSE asks the sender to stop sending.
  STDMETHOD(Receive)(IMediaSample* sample) PURE;
  STDMETHOD(ReceiveMultiple)(IMediaSample** samples, long count, long* processed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;
};
