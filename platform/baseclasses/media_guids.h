// SPDX-License-Identifier: LGPL-2.1-or-later
// Major types, subtypes and format types of media types.
#pragma once
#include "../com/guid.h"

// Subtypes named by a FourCC or a wave format tag share one base GUID.
constexpr GUID fourccGuid(DWORD fourcc) {
  // The base holds the fixed part of such a GUID, and only Data1 varies. MAKEFOURCC puts the first
  // character in the low byte, so the hex reads backwards: 0x73646976 is the bytes 76 69 64 73,
  // 'vids'.
  GUID g = makeGuid("00000000-0000-0010-8000-00AA00389B71");
  g.Data1 = fourcc;
  return g;
}

inline constexpr GUID MEDIATYPE_Video = fourccGuid(0x73646976);   // 'vids'
inline constexpr GUID MEDIATYPE_Audio = fourccGuid(0x73647561);   // 'auds'
inline constexpr GUID MEDIATYPE_Stream = makeGuid("5c4d1b7e-2b0e-4c55-9a5e-0d5b3f31c9a1");

// Data1 is the wFormatTag itself, so fourccGuid of a PCM format's tag, 1, gives this subtype.
inline constexpr GUID MEDIASUBTYPE_PCM = fourccGuid(0x00000001);        // WAVE_FORMAT_PCM
inline constexpr GUID MEDIASUBTYPE_MSADPCM = fourccGuid(0x00000002);    // WAVE_FORMAT_ADPCM
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = fourccGuid(0x00000003);
// I420 and IYUV name the same planar layout but compare unequal, so code that takes one must name
// the other as well.
inline constexpr GUID MEDIASUBTYPE_I420 = fourccGuid(0x30323449);       // 'I420'
inline constexpr GUID MEDIASUBTYPE_IYUV = fourccGuid(0x56555949);       // 'IYUV'
inline constexpr GUID MEDIASUBTYPE_YV12 = fourccGuid(0x32315659);       // 'YV12'
inline constexpr GUID MEDIASUBTYPE_YUY2 = fourccGuid(0x32595559);       // 'YUY2'
inline constexpr GUID MEDIASUBTYPE_UYVY = fourccGuid(0x59565955);       // 'UYVY'
inline constexpr GUID MEDIASUBTYPE_FMP4 = fourccGuid(0x34504D46);       // 'FMP4'
// These differ from one another only in the last byte and lie outside the FourCC base, so
// fourccGuid cannot yield them.
inline constexpr GUID MEDIASUBTYPE_RGB555 = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d01");
inline constexpr GUID MEDIASUBTYPE_RGB565 = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d02");
inline constexpr GUID MEDIASUBTYPE_RGB24 = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d03");
inline constexpr GUID MEDIASUBTYPE_RGB32 = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d04");
inline constexpr GUID MEDIASUBTYPE_ARGB32 = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d05");
inline constexpr GUID MEDIASUBTYPE_Avi = makeGuid("a3f7c9a2-5d41-4a0e-9a57-2f4f8e2c5d10");

// Not the same as GUID_NULL: in CMediaType::MatchesPartial a null format type matches anything,
// while this one must be equal.
inline constexpr GUID FORMAT_None = makeGuid("0f6417d6-c318-11d0-a43f-00a0c9223196");
inline constexpr GUID FORMAT_VideoInfo = makeGuid("31d8d778-7ca2-4269-b71e-e948fb4791a8");
inline constexpr GUID FORMAT_WaveFormatEx = makeGuid("a5966fc0-1c8f-4c39-8e22-bf82c8f374e6");
