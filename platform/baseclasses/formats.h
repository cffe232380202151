// SPDX-License-Identifier: LGPL-2.1-or-later
// Format blocks: the picture and sound descriptions carried by media types.
#pragma once
#include "../com/types.h"
#include "../win32/geometry.h"

constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

// A positive height is a bottom-up picture, a negative one top-down.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;  // 0 when unknown
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_ADPCM = 2;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of codec data that follow the structure
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Bytes of one bottom-up RGB picture: rows padded to 4 bytes.
constexpr DWORD dibImageSize(LONG width, LONG height, WORD bitCount) {
  const DWORD stride = ((DWORD(width) * bitCount + 31) / 32) * 4;
  return stride * DWORD(height < 0 ? -height : height);
}

// The rates N × 1000/1001 frames per second (23.976, 29.97, 59.94, ...) have no whole frame
// duration in 100 ns units, so a video info header keeps theirs rounded (333,667 for 29.97).
// Returns the exact rate's numerator N × 1000, over 1001, when `timePerFrame` is within a unit
// of such a rate's duration, and 0 for any other duration, whole rates among them.
constexpr std::int64_t fractionalRateNumerator(REFERENCE_TIME timePerFrame) {
  constexpr std::int64_t kScaled = 10'010'000;  // 10^7 × 1001 / 1000
  if (timePerFrame <= 0) return 0;
  const std::int64_t n = (kScaled + timePerFrame / 2) / timePerFrame;
  // Up to 240 fps no whole rate lies within a unit of one of these.
  if (n < 1 || n > 240) return 0;
  const std::int64_t error = kScaled - n * timePerFrame;  // n × (exact duration − timePerFrame)
  return (error < 0 ? -error : error) < n ? n * 1000 : 0;
}
static_assert(fractionalRateNumerator(333'667) == 30'000 && fractionalRateNumerator(333'666) == 30'000);
static_assert(fractionalRateNumerator(417'083) == 24'000 && fractionalRateNumerator(166'833) == 60'000);
static_assert(fractionalRateNumerator(400'000) == 0 && fractionalRateNumerator(333'333) == 0);
