// SPDX-License-Identifier: LGPL-2.1-or-later
#include "avi_muxer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "../baseclasses/coded_format.h"
#include "../baseclasses/formats.h"
#include "custom_io.h"
#include "probe.h"

namespace media {
namespace {

constexpr int kIoBufferSize = 256 * 1024;

struct Layout {
  AVCodecID codec = AV_CODEC_ID_NONE;
  unsigned tag = 0;
  AVPixelFormat pixels = AV_PIX_FMT_NONE;
};

// What the AVI stores for a video type, uncompressed or coded (an encoder's pictures, by the
// FourCC RIFF gives their codec); codec NONE when it cannot.
Layout videoLayout(const AM_MEDIA_TYPE& type) {
  const bool coded = type.formattype == FORMAT_CodedVideo && type.cbFormat >= sizeof(CODEDVIDEOINFO);
  if (!(coded || type.formattype == FORMAT_VideoInfo) || type.cbFormat < sizeof(VIDEOINFOHEADER) ||
      type.pbFormat == nullptr)
    return {};
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  if (bmi.biWidth <= 0 || bmi.biHeight == 0) return {};
  if (bmi.biCompression == BI_RGB) {
    switch (bmi.biBitCount) {
      case 16: return {AV_CODEC_ID_RAWVIDEO, 0, AV_PIX_FMT_RGB555LE};
      case 24: return {AV_CODEC_ID_RAWVIDEO, 0, AV_PIX_FMT_BGR24};
      case 32: return {AV_CODEC_ID_RAWVIDEO, 0, AV_PIX_FMT_BGRA};
      default: return {};
    }
  }
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  const AVCodecID codec = av_codec_get_id(tables, bmi.biCompression);
  if (codec == AV_CODEC_ID_NONE) return {};
  return {codec, bmi.biCompression, AV_PIX_FMT_NONE};
}

AVCodecID audioCodec(const AM_MEDIA_TYPE& type) {
  if (!(type.formattype == FORMAT_WaveFormatEx) || type.cbFormat < sizeof(WAVEFORMATEX) || type.pbFormat == nullptr)
    return AV_CODEC_ID_NONE;
  const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  if (wave.nChannels == 0 || wave.nSamplesPerSec == 0 || wave.nBlockAlign == 0) return AV_CODEC_ID_NONE;
  if (wave.wFormatTag == WAVE_FORMAT_PCM) {
    switch (wave.wBitsPerSample) {
      case 8: return AV_CODEC_ID_PCM_U8;
      case 16: return AV_CODEC_ID_PCM_S16LE;
      case 24: return AV_CODEC_ID_PCM_S24LE;
      case 32: return AV_CODEC_ID_PCM_S32LE;
      default: return AV_CODEC_ID_NONE;
    }
  }
  const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
  return av_codec_get_id(tables, wave.wFormatTag);
}

}  // namespace

struct AviMuxer::State {
  struct Stream {
    AVStream* stream = nullptr;
    bool video = false;
    bool flip = false;          // bottom-up RGB to be stored top-down
    AVBSFContext* framing = nullptr;  // H.264 and HEVC: length-prefixed units to start codes
    std::size_t stride = 0;     // bytes per row of uncompressed RGB
    int rows = 0;
    AVRational unit{1, 1};      // duration of one frame or one sound sample
    int blockAlign = 1;         // 0: each unit is one coded frame of samplesPerBlock
    int samplesPerBlock = 1;
    std::int64_t position = 0;  // frames or sound samples written
    std::int64_t bytes = 0;     // payload written
  };

  ~State() {
    for (Stream& stream : streams) av_bsf_free(&stream.framing);
    freeCustomOutput(format);
    av_packet_free(&packet);
  }

  static int writeBytes(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<State*>(opaque);
    const bool kept = data >= self->kept && data + size <= self->kept + self->keptSize;
    const HRESULT hr = self->sink(self->offset, data, std::size_t(size), kept ? self->keeper : nullptr);
    if (FAILED(hr)) {
      self->failure = hr;
      return AVERROR(EIO);
    }
    self->offset += size;
    self->length = std::max(self->length, self->offset);
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<State*>(opaque);
    return seekWithin(self->offset, self->length, offset, whence);
  }

  HRESULT check(int error) {
    if (error >= 0) return S_OK;
    return FAILED(failure) ? failure : resultFromAvError(error);
  }

  // Where every uncompressed stream is bottom-up, as DIBs are, the file keeps its rows that
  // way (a positive height, as AVI has always had it) and pictures go out as they come;
  // otherwise libavformat stores RGB top-down and bottom-up pictures are turned over.
  HRESULT writeHeader() {
    if (headerWritten) return S_OK;
    bool bottomUp = false, topDown = false;
    for (const Stream& stream : streams)
      if (stream.rows > 0) (stream.flip ? bottomUp : topDown) = true;
    AVDictionary* options = nullptr;
    if (bottomUp && !topDown) {
      av_dict_set(&options, "flipped_raw_rgb", "1", 0);
      for (Stream& stream : streams) stream.flip = false;
    }
    HRESULT hr = check(avformat_init_output(format, &options));
    av_dict_free(&options);
    if (FAILED(hr)) return failure = hr;
    // The file names its writer as ours (the ISFT tag): setting it up put libavformat's name
    // there, and the header is not written yet.
    av_dict_set(&format->metadata, "encoder", "Clipweave " CLIPWEAVE_VERSION, 0);
    hr = check(avformat_write_header(format, nullptr));
    if (FAILED(hr)) return failure = hr;
    headerWritten = true;
    return S_OK;
  }

  // The main header's maximum data rate is the streams' rates together; libavformat counts
  // only the streams with a nominal bit rate, which uncompressed pictures lack. Each stream's
  // rate is what it wrote over its length, rounded up; the field follows the RIFF, LIST hdrl
  // and avih headers at the start of the file.
  HRESULT writeMaxBytesPerSecond() {
    double total = 0;
    for (const Stream& stream : streams)
      if (stream.position > 0)
        total += std::ceil(double(stream.bytes) / (double(stream.position) * av_q2d(stream.unit)));
    const auto rate = std::uint32_t(std::min(total, double(UINT32_MAX)));
    const std::uint8_t field[4] = {std::uint8_t(rate), std::uint8_t(rate >> 8), std::uint8_t(rate >> 16),
                                   std::uint8_t(rate >> 24)};
    constexpr std::int64_t kMaxBytesPerSecOffset = 12 + 12 + 8 + 4;
    return sink(kMaxBytesPerSecOffset, field, sizeof field, nullptr);
  }

  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  ByteSink sink;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  HRESULT failure = S_OK;
  bool headerWritten = false;
  std::vector<Stream> streams;
  std::vector<std::uint8_t> turned;  // one picture, rows turned over; reused
  // The unit being written and what keeps it, while it is.
  const std::uint8_t* kept = nullptr;
  std::size_t keptSize = 0;
  IUnknown* keeper = nullptr;
};

AviMuxer::AviMuxer() = default;
AviMuxer::~AviMuxer() = default;

bool AviMuxer::accepts(const AM_MEDIA_TYPE& type) {
  if (type.majortype == MEDIATYPE_Video) return videoLayout(type).codec != AV_CODEC_ID_NONE;
  if (type.majortype == MEDIATYPE_Audio) return audioCodec(type) != AV_CODEC_ID_NONE;
  return false;
}

HRESULT AviMuxer::open(const std::vector<CMediaType>& streams, ByteSink sink) {
  m_state = std::make_unique<State>();
  State& s = *m_state;
  s.sink = std::move(sink);
  if (avformat_alloc_output_context2(&s.format, nullptr, "avi", nullptr) < 0) return E_OUTOFMEMORY;
  s.packet = av_packet_alloc();
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (s.packet == nullptr || buffer == nullptr) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  s.format->pb = avio_alloc_context(buffer, kIoBufferSize, 1, &s, nullptr, &State::writeBytes, &State::seek);
  if (s.format->pb == nullptr) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Large writes (pictures) go straight to the sink, not through the buffer first.
  s.format->pb->direct = 1;

  for (const CMediaType& type : streams) {
    State::Stream entry;
    entry.stream = avformat_new_stream(s.format, nullptr);
    if (entry.stream == nullptr) return E_OUTOFMEMORY;
    AVCodecParameters& p = *entry.stream->codecpar;
    if (type.majortype == MEDIATYPE_Video) {
      const Layout layout = videoLayout(type);
      if (layout.codec == AV_CODEC_ID_NONE) return VFW_E_TYPE_NOT_ACCEPTED;
      const auto& info = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
      const BITMAPINFOHEADER& bmi = info.bmiHeader;
      p.codec_type = AVMEDIA_TYPE_VIDEO;
      p.codec_id = layout.codec;
      p.codec_tag = layout.tag;
      p.format = layout.pixels;
      p.width = bmi.biWidth;
      p.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
      p.bits_per_coded_sample = bmi.biBitCount;
      // Non-square pixels, from the pixels per metre: the video properties header keeps them.
      if (bmi.biXPelsPerMeter > 0 && bmi.biYPelsPerMeter > 0 && bmi.biXPelsPerMeter != bmi.biYPelsPerMeter) {
        av_reduce(&p.sample_aspect_ratio.num, &p.sample_aspect_ratio.den, bmi.biYPelsPerMeter, bmi.biXPelsPerMeter,
                  INT_MAX);
        entry.stream->sample_aspect_ratio = p.sample_aspect_ratio;
      }
      entry.video = true;
      if (type.formattype == FORMAT_CodedVideo) {
        // Players read H.264 and HEVC from an AVI with start codes and their set-up in the
        // stream before each keyframe: a record of length-prefixed units (avcC, hvcC) is turned
        // to that, and set-up in start code form is repeated before each keyframe.
        const auto& coded = *reinterpret_cast<const CODEDVIDEOINFO*>(type.pbFormat);
        const std::size_t extra = std::min<std::size_t>(coded.cbCodecData, type.cbFormat - sizeof(CODEDVIDEOINFO));
        if (extra > 0) {
          p.extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
          if (p.extradata == nullptr) return E_OUTOFMEMORY;
          std::memcpy(p.extradata, type.pbFormat + sizeof(CODEDVIDEOINFO), extra);
          p.extradata_size = int(extra);
        }
        const bool record = extra > 0 && p.extradata[0] == 1;
        const char* filter = !(layout.codec == AV_CODEC_ID_H264 || layout.codec == AV_CODEC_ID_HEVC) || extra == 0 ? nullptr
                             : !record                          ? "dump_extra"
                             : layout.codec == AV_CODEC_ID_H264 ? "h264_mp4toannexb"
                                                                : "hevc_mp4toannexb";
        if (filter != nullptr) {
          const AVBitStreamFilter* kind = av_bsf_get_by_name(filter);
          if (kind == nullptr || av_bsf_alloc(kind, &entry.framing) < 0) return E_OUTOFMEMORY;
          if (!record) av_opt_set(entry.framing->priv_data, "freq", "keyframe", 0);
          if (avcodec_parameters_copy(entry.framing->par_in, &p) < 0 || av_bsf_init(entry.framing) < 0 ||
              avcodec_parameters_copy(&p, entry.framing->par_out) < 0) {
            av_bsf_free(&entry.framing);
            return VFW_E_TYPE_NOT_ACCEPTED;
          }
        }
      }
      if (layout.codec == AV_CODEC_ID_RAWVIDEO) {
        entry.flip = bmi.biHeight > 0;
        entry.stride = dibImageSize(bmi.biWidth, 1, bmi.biBitCount);
        entry.rows = p.height;
      }
      // A rate of N × 1000/1001 goes into the header exactly, so that players show 29.97, not
      // the rounded duration's 29.9700; any other rate is the duration as it stands.
      int num = 1, den = 25;
      if (const std::int64_t fractional = fractionalRateNumerator(info.AvgTimePerFrame); fractional > 0)
        num = 1001, den = int(fractional);
      else if (info.AvgTimePerFrame > 0)
        av_reduce(&num, &den, info.AvgTimePerFrame, 10'000'000, INT_MAX);
      entry.unit = {num, den};
      entry.stream->time_base = entry.unit;
      entry.stream->avg_frame_rate = av_inv_q(entry.unit);
    } else {
      const AVCodecID codec = audioCodec(type);
      if (codec == AV_CODEC_ID_NONE) return VFW_E_TYPE_NOT_ACCEPTED;
      const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
      p.codec_type = AVMEDIA_TYPE_AUDIO;
      p.codec_id = codec;
      p.codec_tag = wave.wFormatTag;
      p.sample_rate = int(wave.nSamplesPerSec);
      av_channel_layout_default(&p.ch_layout, wave.nChannels);
      p.block_align = wave.nBlockAlign;
      p.bit_rate = std::int64_t(wave.nAvgBytesPerSec) * 8;
      p.bits_per_coded_sample = wave.wBitsPerSample;
      entry.blockAlign = wave.nBlockAlign;
      const std::size_t extra = std::min<std::size_t>(wave.cbSize, type.cbFormat - sizeof(WAVEFORMATEX));
      if (extra > 0) {
        p.extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (p.extradata == nullptr) return E_OUTOFMEMORY;
        std::memcpy(p.extradata, type.pbFormat + sizeof(WAVEFORMATEX), extra);
        p.extradata_size = int(extra);
      }
      if (codec == AV_CODEC_ID_ADPCM_MS && extra >= 2) {
        entry.samplesPerBlock = p.extradata[0] | (p.extradata[1] << 8);
        p.frame_size = entry.samplesPerBlock;
      }
      if (codec == AV_CODEC_ID_AAC) {
        // One coded frame of 1024 samples a unit, whatever its size in bytes: a stream of no
        // fixed sample size, or players count its bytes as samples.
        p.frame_size = entry.samplesPerBlock = 1024;
        p.block_align = entry.blockAlign = 0;
      }
      entry.unit = {1, p.sample_rate};
      entry.stream->time_base = entry.unit;
    }
    s.streams.push_back(entry);
  }
  return S_OK;
}

HRESULT AviMuxer::write(int index, const std::uint8_t* data, std::size_t size, bool keyFrame, IUnknown* keeper) {
  if (!m_state || index < 0 || index >= int(m_state->streams.size())) return E_UNEXPECTED;
  State& s = *m_state;
  if (FAILED(s.failure)) return s.failure;
  if (HRESULT hr = s.writeHeader(); FAILED(hr)) return hr;
  State::Stream& stream = s.streams[index];
  if (stream.flip) {
    const std::size_t picture = stream.stride * std::size_t(stream.rows);
    if (size < picture) return VFW_E_BUFFER_UNDERFLOW;
    s.turned.resize(picture);
    for (int row = 0; row < stream.rows; ++row)
      std::memcpy(&s.turned[std::size_t(row) * stream.stride],
                  data + std::size_t(stream.rows - 1 - row) * stream.stride, stream.stride);
    data = s.turned.data();
    size = picture;
    keeper = nullptr;
  }
  std::int64_t units = 1;
  if (!stream.video) {
    const std::int64_t blocks = stream.blockAlign > 0 ? std::int64_t(size) / stream.blockAlign : 1;
    units = blocks * stream.samplesPerBlock;
  }
  AVPacket& packet = *s.packet;
  av_packet_unref(&packet);
  if (stream.framing != nullptr) {
    // Through the filter, which gives one unit back for each it takes.
    if (av_new_packet(&packet, int(size)) < 0) return s.failure = E_OUTOFMEMORY;
    std::memcpy(packet.data, data, size);
    packet.flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
    HRESULT hr = s.check(av_bsf_send_packet(stream.framing, &packet));
    if (SUCCEEDED(hr)) hr = s.check(av_bsf_receive_packet(stream.framing, &packet));
    if (FAILED(hr)) return s.failure = hr;
    data = packet.data;
    size = std::size_t(packet.size);
    keeper = nullptr;
  } else {
    packet.data = const_cast<std::uint8_t*>(data);
    packet.size = int(size);
  }
  packet.stream_index = index;
  packet.pts = packet.dts = av_rescale_q(stream.position, stream.unit, stream.stream->time_base);
  packet.duration = av_rescale_q(units, stream.unit, stream.stream->time_base);
  packet.flags = keyFrame || !stream.video ? AV_PKT_FLAG_KEY : 0;
  stream.position += units;
  stream.bytes += std::int64_t(size);
  if (keeper != nullptr) s.kept = data, s.keptSize = size, s.keeper = keeper;
  const HRESULT hr = s.check(av_write_frame(s.format, &packet));
  s.kept = nullptr, s.keptSize = 0, s.keeper = nullptr;
  av_packet_unref(&packet);
  if (FAILED(hr)) s.failure = hr;
  return hr;
}

HRESULT AviMuxer::finish() {
  if (!m_state) return E_UNEXPECTED;
  State& s = *m_state;
  if (FAILED(s.failure)) return s.failure;
  if (HRESULT hr = s.writeHeader(); FAILED(hr)) return hr;
  HRESULT hr = s.check(av_write_trailer(s.format));
  if (SUCCEEDED(hr)) {
    avio_flush(s.format->pb);
    hr = s.check(s.format->pb->error);
  }
  if (SUCCEEDED(hr)) hr = s.writeMaxBytesPerSecond();
  if (FAILED(hr)) s.failure = hr;
  return hr;
}

}  // namespace media
