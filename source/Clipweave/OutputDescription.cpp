// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Clipweave/OutputDescription.h>
#include <platform/dshow/filters/container_muxes.h>
#include <platform/dshow/filters/encoders.h>

namespace ClipweaveLib {
namespace {

// Maps containers and codecs to media subtypes, to the pairs that go together and to names for
// messages. Both carries overloads translate their enum values through the private subtypeOf
// overloads and leave the decision to ContainerCarries, while copies decides from the enum values
// directly. The functions share no state and can be called in any order.
GUID subtypeOf(OutputDescription::Container container) {
  switch (container) {
    case OutputDescription::Container::AVI: return MEDIASUBTYPE_Avi;
    case OutputDescription::Container::MP4: return MEDIASUBTYPE_Mp4;
    case OutputDescription::Container::MOV: return MEDIASUBTYPE_QuickTime;
    case OutputDescription::Container::Matroska: return MEDIASUBTYPE_Matroska;
    case OutputDescription::Container::WebM: return MEDIASUBTYPE_WebM;
  }
  // Each enumerator has its case above, so only a value outside the enumeration gets here. A new
  // container needs a case, or it is looked up as GUID_NULL.
  return GUID_NULL;
}

GUID subtypeOf(OutputDescription::Video video) {
  switch (video) {
    case OutputDescription::Video::Uncompressed: return MEDIASUBTYPE_RGB24;
    case OutputDescription::Video::MPEG4: return MEDIASUBTYPE_FMP4;
    case OutputDescription::Video::H264: return MEDIASUBTYPE_H264;
    case OutputDescription::Video::HEVC: return MEDIASUBTYPE_HEVC;
    case OutputDescription::Video::AV1: return MEDIASUBTYPE_AV01;
    case OutputDescription::Video::VP9: return MEDIASUBTYPE_VP90;
  }
  return GUID_NULL;
}

GUID subtypeOf(OutputDescription::Audio audio) {
  switch (audio) {
    case OutputDescription::Audio::PCM: return MEDIASUBTYPE_PCM;
    case OutputDescription::Audio::ADPCM: return MEDIASUBTYPE_MSADPCM;
    case OutputDescription::Audio::AAC: return MEDIASUBTYPE_AAC;
    case OutputDescription::Audio::Opus: return MEDIASUBTYPE_Opus;
  }
  return GUID_NULL;
}

}  // namespace

// Starts from the defaults in the struct, so MP4, MOV and Matroska keep H.264 and AAC and only
// WebM and AVI replace both codecs.
OutputDescription OutputDescription::forContainer(Container container) {
  OutputDescription description;
  description.container = container;
  // The comma keeps both assignments under the one condition; a semicolon in its place would set
  // the audio codec for every container.
  if (container == Container::WebM) description.video = Video::VP9, description.audio = Audio::Opus;
  if (container == Container::AVI) description.video = Video::MPEG4, description.audio = Audio::PCM;
  return description;
}

bool OutputDescription::carries(Container container, Video video) {
  return ContainerCarries(subtypeOf(container), subtypeOf(video));
}

bool OutputDescription::carries(Container container, Audio audio) {
  return ContainerCarries(subtypeOf(container), subtypeOf(audio));
}

// Codec and container must both qualify: H.264 into MP4 is true, H.264 into AVI and VP9 into
// Matroska are false.
bool OutputDescription::copies(Container container, Video video) {
  return (video == Video::H264 || video == Video::HEVC) &&
         (container == Container::MP4 || container == Container::MOV || container == Container::Matroska);
}

// The names are string literals, so the caller may keep the pointer and must not free it.
const char* OutputDescription::name(Container container) {
  switch (container) {
    case Container::AVI: return "AVI";
    case Container::MP4: return "MP4";
    case Container::MOV: return "QuickTime MOV";
    case Container::Matroska: return "Matroska";
    case Container::WebM: return "WebM";
  }
  // An empty text rather than null, so the result can go straight into a message.
  return "";
}

const char* OutputDescription::name(Video video) {
  switch (video) {
    case Video::Uncompressed: return "uncompressed video";
    case Video::MPEG4: return "MPEG-4 Part 2";
    case Video::H264: return "H.264";
    case Video::HEVC: return "HEVC";
    case Video::AV1: return "AV1";
    case Video::VP9: return "VP9";
  }
  return "";
}

const char* OutputDescription::name(Audio audio) {
  switch (audio) {
    case Audio::PCM: return "PCM";
    case Audio::ADPCM: return "Microsoft ADPCM";
    case Audio::AAC: return "AAC";
    case Audio::Opus: return "Opus";
  }
  return "";
}

}  // namespace ClipweaveLib
