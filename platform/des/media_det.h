// SPDX-License-Identifier: LGPL-2.1-or-later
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

// How the current video stream's pictures are shown, beyond their media type; the media
// detector answers it too.
DECLARE_INTERFACE_IID(IMediaDetPicture, "65bd0712-24d2-4ff7-9324-ed2e5d3abafa");
struct IMediaDetPicture : IUnknown {
  // Clockwise degrees (0, 90, 180, 270) by which stored pictures are turned upright, and
  // whether they are then mirrored; the media type's size is the turned one.
  STDMETHOD(get_Rotation)(long* degrees, BOOL* mirrored) PURE;
  // The shape of the stored pixels, width to height: 1 to 1 when square.
  STDMETHOD(get_PixelAspect)(long* x, long* y) PURE;
  // Colour matrix, range and transfer, for people to read ("BT.709 limited, HLG").
  STDMETHOD(get_Colour)(BSTR* text) PURE;
  // The codec of the stored pictures, by FFmpeg's name: "h264", "hevc", "vp9" ...
  STDMETHOD(get_Codec)(BSTR* name) PURE;
};
