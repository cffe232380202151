// SPDX-License-Identifier: LGPL-2.1-or-later
// The format block of coded pictures for the containers of libavformat: the picture's size and
// rate, how its colours are meant, and what a decoder needs beside the stream.
#pragma once
#include "formats.h"
#include "media_guids.h"

inline constexpr GUID FORMAT_CodedVideo = makeGuid("6c1b2a3e-5d4f-4e8a-9b7c-0d1e2f3a4b5c");

// The codec is bmiHeader.biCompression's FourCC.
enum CodedColours : DWORD { CODED_COLOURS_BT601 = 601, CODED_COLOURS_BT709 = 709 };

#pragma pack(push, 4)
struct CODEDVIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwColours;     // CodedColours, limited range
  DWORD cbCodecData;   // bytes that follow this record
  // What the pictures say of themselves, where the stream is a source's own; 0 where not
  // stated, and then dwColours says.
  DWORD dwPrimaries, dwTransfer, dwMatrix;  // ITU-T H.273 code points
  DWORD dwRange;                            // 1 limited, 2 full
  DWORD dwAspectX, dwAspectY;               // the stored pixels' shape, width to height
  DWORD dwBitDepth;                         // of each sample
  DWORD dwChromaFormat;                     // 1: 4:2:0, 2: 4:2:2, 3: 4:4:4 (0 with dwBitDepth: grey)
  DWORD dwFieldOrder;                       // 0 progressive, 1 top field first, 2 bottom field first
};
#pragma pack(pop)

inline constexpr DWORD FOURCC_H264 = MAKEFOURCC('H', '2', '6', '4');
inline constexpr DWORD FOURCC_HEVC = MAKEFOURCC('H', 'E', 'V', 'C');
inline constexpr DWORD FOURCC_AV01 = MAKEFOURCC('A', 'V', '0', '1');
inline constexpr DWORD FOURCC_VP90 = MAKEFOURCC('V', 'P', '9', '0');
// Wave format tags of coded sound; the codec data follows the WAVEFORMATEX (cbSize bytes).
inline constexpr WORD WAVE_FORMAT_AAC = 0x00FF;
inline constexpr WORD WAVE_FORMAT_OPUS = 0x704F;
