// SPDX-License-Identifier: LGPL-2.1-or-later
// The MP4, MOV, Matroska and WebM multiplexers: the one multiplexer filter over libavformat's
// muxer of each container.
#include "container_muxes.h"

#include <cstring>

#include "../../baseclasses/coded_format.h"
#include "../../com/class_registry.h"
#include "../../media/avi_muxer.h"
#include "../../media/format_muxer.h"
#include "encoders.h"
#include "multiplexer.h"

namespace {

// Four container multiplexers are made from one template: kind() holds what sets a container
// apart, and create() hands it to createMultiplexer for the class registry. The two public
// functions below answer questions without creating a filter. MultiplexerFor maps a container
// subtype to its class id, and ContainerCarries builds a sample media type for a codec and puts it
// to the same accepts check that the multiplexer is given.
template <media::Container container>
const MultiplexerKind& kind();

// The container is written into both lambdas as a constant, so they capture nothing. The static is
// built on first use and lasts to the end of the program, so the reference handed out stays good.
#define CONTAINER_KIND(CONTAINER, NAME, OUT, CLSID_, SUBTYPE)                                                     \
  template <>                                                                                                    \
  const MultiplexerKind& kind<media::Container::CONTAINER>() {                                                   \
    static const MultiplexerKind k{                                                                              \
        NAME, OUT, CLSID_, SUBTYPE,                                                                              \
        [](const AM_MEDIA_TYPE& type) { return media::FormatMuxer::accepts(media::Container::CONTAINER, type); }, \
        [] { return std::unique_ptr<media::Muxer>(new media::FormatMuxer(media::Container::CONTAINER)); }};      \
    return k;                                                                                                    \
  }
CONTAINER_KIND(Mp4, L"MP4 Mux", L"MP4 Out", CLSID_Mp4Mux, MEDIASUBTYPE_Mp4)
CONTAINER_KIND(Mov, L"QuickTime Mux", L"MOV Out", CLSID_QuickTimeMux, MEDIASUBTYPE_QuickTime)
CONTAINER_KIND(Matroska, L"Matroska Mux", L"MKV Out", CLSID_MatroskaMux, MEDIASUBTYPE_Matroska)
CONTAINER_KIND(WebM, L"WebM Mux", L"WebM Out", CLSID_WebMMux, MEDIASUBTYPE_WebM)
#undef CONTAINER_KIND

template <media::Container container>
HRESULT create(IUnknown* outer, REFIID iid, void** object) {
  return createMultiplexer(kind<container>(), outer, iid, object);
}

// Registration stores only the address of create, so no kind is built until a filter or a
// ContainerCarries answer needs it.
ClassRegistration mp4(CLSID_Mp4Mux, &create<media::Container::Mp4>);
ClassRegistration mov(CLSID_QuickTimeMux, &create<media::Container::Mov>);
ClassRegistration matroska(CLSID_MatroskaMux, &create<media::Container::Matroska>);
ClassRegistration webm(CLSID_WebMMux, &create<media::Container::WebM>);

// A media type of the codec, as its encoder or the render engine would offer it, with just
// what the containers look at.
CMediaType typeOf(REFGUID codec) {
  // A codec not listed here is treated as audio, so a new video codec has to be added to this
  // list.
  const bool picture = codec == MEDIASUBTYPE_RGB24 || codec == MEDIASUBTYPE_FMP4 || codec == MEDIASUBTYPE_H264 ||
                       codec == MEDIASUBTYPE_HEVC || codec == MEDIASUBTYPE_AV01 || codec == MEDIASUBTYPE_VP90;
  CMediaType type(picture ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
  type.SetSubtype(&codec);
  if (!picture) {
    type.SetFormatType(&FORMAT_WaveFormatEx);
    // An audio subtype keeps its format tag in Data1; for PCM that is 1. The rest is 16-bit stereo
    // for whatever codec: 2 channels of 2 bytes make 4 bytes a frame, and 44100 * 4 = 176400 bytes
    // a second.
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    *wave = WAVEFORMATEX{WORD(codec.Data1), 2, 44100, 176400, 4, 16, 0};
    return type;
  }
  // RGB24 and FMP4 use the plain video header; the other video codecs get the larger
  // CODEDVIDEOINFO block, filled here through its leading VIDEOINFOHEADER part.
  const bool coded = !(codec == MEDIASUBTYPE_RGB24 || codec == MEDIASUBTYPE_FMP4);
  type.SetFormatType(coded ? &FORMAT_CodedVideo : &FORMAT_VideoInfo);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(
      type.AllocFormatBuffer(ULONG(coded ? sizeof(CODEDVIDEOINFO) : sizeof(VIDEOINFOHEADER))));
  // Clears the whole block, so the fields of CODEDVIDEOINFO past the header read as zero too.
  std::memset(info, 0, type.cbFormat);
  // In units of 100 ns: 400,000 is 40 ms, or 25 pictures a second.
  info->AvgTimePerFrame = 400'000;
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = 640;
  info->bmiHeader.biHeight = 360;
  info->bmiHeader.biBitCount = codec == MEDIASUBTYPE_RGB24 ? 24 : 12;
  // For a FourCC subtype, Data1 is the FourCC itself; RGB24 is uncompressed and takes BI_RGB.
  info->bmiHeader.biCompression = codec == MEDIASUBTYPE_RGB24 ? BI_RGB : codec.Data1;
  return type;
}

}  // namespace

// GUID_NULL means that no multiplexer here writes the subtype, so callers must test for it before
// creating one.
CLSID MultiplexerFor(REFGUID subtype) {
  if (subtype == MEDIASUBTYPE_Avi) return CLSID_AviDest;
  if (subtype == MEDIASUBTYPE_Mp4) return CLSID_Mp4Mux;
  if (subtype == MEDIASUBTYPE_QuickTime) return CLSID_QuickTimeMux;
  if (subtype == MEDIASUBTYPE_Matroska) return CLSID_MatroskaMux;
  if (subtype == MEDIASUBTYPE_WebM) return CLSID_WebMMux;
  return GUID_NULL;
}

bool ContainerCarries(REFGUID subtype, REFGUID codec) {
  // The answer holds for the codec at the sample rate or picture size set in typeOf; a real stream
  // is still checked with its own type when it connects.
  const CMediaType type = typeOf(codec);
  // AVI has no kind() in this file, so its muxer is asked directly.
  if (subtype == MEDIASUBTYPE_Avi) return media::AviMuxer::accepts(type);
  if (subtype == MEDIASUBTYPE_Mp4) return kind<media::Container::Mp4>().accepts(type);
  if (subtype == MEDIASUBTYPE_QuickTime) return kind<media::Container::Mov>().accepts(type);
  if (subtype == MEDIASUBTYPE_Matroska) return kind<media::Container::Matroska>().accepts(type);
  if (subtype == MEDIASUBTYPE_WebM) return kind<media::Container::WebM>().accepts(type);
  return false;
}
