// The media detector: what streams a file holds, their lengths and decoded media types.
#pragma once
#include "../baseclasses/media_type.h"
#include "../com/bstr.h"
#include "../com/unknown.h"

inline constexpr CLSID CLSID_MediaDet = makeGuid("65bd0710-24d2-4ff7-9324-ed2e5d3abafa");

DECLARE_INTERFACE_IID(IMediaDet, "65bd0711-24d2-4ff7-9324-ed2e5d3abafa");
struct IMediaDet : IUnknown {
  // Opens and inspects the file; every later query is about it.
  STDMETHOD(put_Filename)(BSTR filename) PURE;
  STDMETHOD(get_Filename)(BSTR* filename) PURE;
  // Audio and video streams only, in the file's order.
  STDMETHOD(get_OutputStreams)(long* count) PURE;
  STDMETHOD(get_CurrentStream)(long* index) PURE;
  STDMETHOD(put_CurrentStream)(long index) PURE;
  STDMETHOD(get_StreamType)(GUID* majorType) PURE;
  // The current stream's own length in seconds, wherever its timestamps start.
  STDMETHOD(get_StreamLength)(double* seconds) PURE;
  // Fills an uninitialised record; the caller frees it with FreeMediaType.
  STDMETHOD(get_StreamMediaType)(AM_MEDIA_TYPE* type) PURE;
  // Frames per second of the current video stream, 0 when unknown or not video.
  STDMETHOD(get_FrameRate)(double* framesPerSecond) PURE;
};
