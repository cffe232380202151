// SPDX-License-Identifier: LGPL-2.1-or-later
// What renderToFile writes: a container and the codecs of its pictures and its sound, with
// their quality. Every field has the default a person sharing a file would pick; `forContainer`
// gives the usual codecs of a container (WebM: VP9 and Opus; the others H.264 and AAC; AVI
// MPEG-4 Part 2 and PCM).
#pragma once
#include <cstdint>
#include <string>

#include <Clipweave/Export.h>

namespace ClipweaveLib {

struct CLIPWEAVE_API OutputDescription {
  enum class Container { AVI, MP4, MOV, Matroska, WebM };
  // Uncompressed: the render engine's bottom-up RGB24 as it comes (AVI and MOV only).
  enum class Video { Uncompressed, MPEG4, H264, HEVC, AV1, VP9 };
  // PCM: 16-bit as it comes (AVI, MOV, Matroska); ADPCM: Microsoft ADPCM (AVI only).
  enum class Audio { PCM, ADPCM, AAC, Opus };

  Container container = Container::MP4;
  Video video = Video::H264;
  Audio audio = Audio::AAC;
  // Pictures: the codec's constant rate factor (-1: 18 for H.264, 22 HEVC, 31 VP9, 30 AV1),
  // unless a bit rate is given (bits per second; 0: none).
  int quality = -1;
  std::int64_t videoBitRate = 0;
  // The codec's name of its speed ("medium", "slow" ... for H.264 and HEVC; a number for VP9
  // and AV1); empty for the default.
  std::wstring preset;
  // Sound, bits per second; 0: 192 kb/s for AAC, 128 kb/s for Opus.
  std::int64_t audioBitRate = 0;
  // Copy: the sources' own coded pictures go into the file untouched wherever a cut allows,
  // and only the pictures from an in-point to the next keyframe and from the last keyframe
  // an out-point needs, and clips that cannot be copied (another codec, size or rate, turned,
  // letterboxed), are coded again: H.264 or HEVC (`video`) into MP4, MOV or Matroska.
  // `quality` and `preset` are for the clips coded whole; sound is coded as `audio` says.
  bool copy = false;

  static OutputDescription forContainer(Container container);
  // Whether the container can carry the codec.
  static bool carries(Container container, Video video);
  static bool carries(Container container, Audio audio);
  // Whether copied pictures of the codec can go into the container.
  static bool copies(Container container, Video video);
  // Names for messages: "MP4", "H.264", "AAC" ...
  static const char* name(Container container);
  static const char* name(Video video);
  static const char* name(Audio audio);
};

}  // namespace ClipweaveLib
