// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the editing services report the errors they meet, and how a timeline is given one.
#pragma once
#include "../com/bstr.h"
#include "../com/comptr.h"
#include "../com/unknown.h"
#include "../com/variant.h"

// The error codes passed to LogError; the result code says how the call failed, the error
// code what the editing services found wrong.
enum : long {
  DEX_ERROR_NEGATIVE_TIME = 1,       // a time before 0
  DEX_ERROR_STOP_BEFORE_START = 2,   // a stop time before its start
  DEX_ERROR_NEGATIVE_STREAM = 3,     // a stream number below 0
  DEX_ERROR_INVALID_FRAME_RATE = 4,  // not a positive finite rate of at most 10,000,000 per second
  DEX_ERROR_INVALID_MEDIA_TYPE = 5,  // a group type that is not uncompressed RGB video or PCM audio
  DEX_ERROR_INVALID_NODE = 6,        // a node of another kind or timeline, or already placed
  DEX_ERROR_OVERLAP = 7,             // a source that overlaps another on its track
  DEX_ERROR_SOURCE_NOT_OPENED = 8,   // a source file that cannot be opened or lacks the stream
};

DECLARE_INTERFACE_IID(IAMErrorLog, "99a39004-10ea-43e1-b159-d55e4717103f");
struct IAMErrorLog : IUnknown {
  // `text` and `extraInfo` may be null; for a source, `extraInfo` holds its media name as
  // VT_BSTR. Called on whichever thread meets the error.
  STDMETHOD(LogError)(long severity, BSTR text, long errorCode, HRESULT result, VARIANT* extraInfo) PURE;
};

DECLARE_INTERFACE_IID(IAMSetErrorLog, "a3991ff2-2e7d-46d0-8a74-77fcd70618b0");
struct IAMSetErrorLog : IUnknown {
  // The object keeps a reference to the log; null removes it.
  STDMETHOD(put_ErrorLog)(IAMErrorLog* log) PURE;
  // A new reference, or null when no log is installed.
  STDMETHOD(get_ErrorLog)(IAMErrorLog** log) PURE;
};
