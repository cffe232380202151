// SPDX-License-Identifier: LGPL-2.1-or-later
// The encoders of the files people share, members of the video and audio compressor
// categories: pictures as 4:2:0 or from bottom-up RGB24 (BT.709 colours from 720 lines up, BT.601
// below, both tagged), sound from 16-bit PCM. Each codes on threads of its own while the
// streaming thread converts the next picture or block.
#pragma once
#include "../../baseclasses/media_guids.h"
#include "../filter.h"

inline constexpr CLSID CLSID_H264Encoder = makeGuid("7e1c3f10-2a4b-4c5d-8e6f-0a1b2c3d4e01");  // "H.264 encoder"
inline constexpr CLSID CLSID_HevcEncoder = makeGuid("7e1c3f10-2a4b-4c5d-8e6f-0a1b2c3d4e02");  // "HEVC encoder"
inline constexpr CLSID CLSID_Av1Encoder = makeGuid("7e1c3f10-2a4b-4c5d-8e6f-0a1b2c3d4e03");   // "AV1 encoder"
inline constexpr CLSID CLSID_Vp9Encoder = makeGuid("7e1c3f10-2a4b-4c5d-8e6f-0a1b2c3d4e04");   // "VP9 encoder"
inline constexpr CLSID CLSID_AacEncoder = makeGuid("7e1c3f10-2a4b-4c5d-8e6f-0a1b2c3d4e11");   // "AAC encoder"
inline constexpr CLSID CLSID_OpusEncoder = makeGuid("7e1c3f10-2a4b-4c5d-8e6f-0a1b2c3d4e12");  // "Opus encoder"

// The subtypes of what they put out: the FourCC, or the wave format tag.
inline constexpr GUID MEDIASUBTYPE_H264 = fourccGuid(0x34363248);  // 'H264'
inline constexpr GUID MEDIASUBTYPE_HEVC = fourccGuid(0x43564548);  // 'HEVC'
inline constexpr GUID MEDIASUBTYPE_AV01 = fourccGuid(0x31305641);  // 'AV01'
inline constexpr GUID MEDIASUBTYPE_VP90 = fourccGuid(0x30395056);  // 'VP90'
inline constexpr GUID MEDIASUBTYPE_AAC = fourccGuid(0x000000FF);
inline constexpr GUID MEDIASUBTYPE_Opus = fourccGuid(0x0000704F);

// The quality of an encoder, set while its graph is stopped (VFW_E_NOT_STOPPED otherwise).
// Defaults: H.264 High at rate factor 18, preset "medium"; HEVC 22, "medium"; VP9 31, speed
// "2"; AV1 30, preset "8"; AAC 192 kb/s; Opus 128 kb/s.
DECLARE_INTERFACE_IID(IEncoderSettings, "7e1c3f10-2a4b-4c5d-8e6f-0a1b2c3d4e00");
struct IEncoderSettings : IUnknown {
  // Constant quality: the codec's rate factor (H.264, HEVC 0 to 51; VP9, AV1 0 to 63; lower
  // is better), or -1 for the default. Pictures only; a bit rate set wins over it.
  STDMETHOD(put_Quality)(long rateFactor) PURE;
  STDMETHOD(get_Quality)(long* rateFactor) PURE;
  // Bits per second, or 0 for the default (constant quality for pictures).
  STDMETHOD(put_BitRate)(LONGLONG bitsPerSecond) PURE;
  STDMETHOD(get_BitRate)(LONGLONG* bitsPerSecond) PURE;
  // The codec's own name of its speed: "ultrafast" to "placebo" (H.264, HEVC), "0" to "8"
  // (VP9), "0" to "13" (AV1); empty for the default. Pictures only. A name the codec does not
  // know fails when the graph starts.
  STDMETHOD(put_Preset)(LPCOLESTR preset) PURE;
  STDMETHOD(get_Preset)(LPOLESTR* preset) PURE;  // freed with CoTaskMemFree
};
