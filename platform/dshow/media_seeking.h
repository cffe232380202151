// SPDX-License-Identifier: LGPL-2.1-or-later
// Where a graph plays: its duration, the position it has reached, and jumps to another place,
// in 100 ns units of programme time. The graph answers it for the whole of itself from the
// sources that can seek.
#pragma once
#include "../com/comptr.h"
#include "../com/unknown.h"

enum AM_SEEKING_SEEKING_CAPABILITIES : DWORD {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
};

enum AM_SEEKING_SEEKING_FLAGS : DWORD {
  AM_SEEKING_NoPositioning = 0x0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,   // from the current position (the stop: from the stop)
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,  // the positions reached are written back
};

DECLARE_INTERFACE_IID(IMediaSeeking, "5af20c5e-d810-4487-bacc-bb3efa527265");
struct IMediaSeeking : IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* capabilities) PURE;
  STDMETHOD(GetDuration)(LONGLONG* duration) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG* current) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG* stop) PURE;
  STDMETHOD(GetPositions)(LONGLONG* current, LONGLONG* stop) PURE;
  // Either position may be left alone (AM_SEEKING_NoPositioning, its pointer then unread).
  // A current position outside the programme is clamped to it; a playing or paused graph
  // goes on from the new place in the state it was in, a paused one showing the picture found
  // there. Stopped, the next run starts there. The stop is the programme's end: setting it
  // elsewhere is E_NOTIMPL, incremental positioning E_INVALIDARG.
  STDMETHOD(SetPositions)(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) PURE;
};
