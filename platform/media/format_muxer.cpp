// SPDX-License-Identifier: LGPL-2.1-or-later
#include "format_muxer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
}

#include "../baseclasses/coded_format.h"
#include "custom_io.h"
#include "probe.h"

namespace media {
namespace {

// Puts coded or uncompressed streams into an MP4, MOV, Matroska or WebM file through libavformat
// and hands the bytes to a sink with their file positions. open turns each media type into a
// stream, write sends units in the stream's own time base, and finish writes the trailer; the
// header goes out with the first unit, or in finish if none came. The callbacks and methods share
// one State: the write position, the length so far and a failure that, once set, ends further
// writing. For MP4 and MOV the trailer also moves the index to the front, reading the written
// bytes back through the source.
constexpr int kIoBufferSize = 256 * 1024;
constexpr AVRational kHundredNs{1, 10'000'000};

const char* formatName(Container container) {
  switch (container) {
    case Container::Mp4: return "mp4";
    case Container::Mov: return "mov";
    case Container::Matroska: return "matroska";
    case Container::WebM: return "webm";
  }
  return nullptr;
}

// codecData points into the media type's own format block and is not owned: it is valid only while
// that type lives, so open copies it.
struct StreamLayout {
  AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  AVPixelFormat pixels = AV_PIX_FMT_NONE;
  const std::uint8_t* codecData = nullptr;
  std::size_t codecDataSize = 0;
};

// What a stream of `type` holds; codec NONE when no container here takes it.
StreamLayout layoutOf(const AM_MEDIA_TYPE& type) {
  StreamLayout layout;
  if (type.pbFormat == nullptr) return layout;
  if (type.majortype == MEDIATYPE_Video && type.formattype == FORMAT_CodedVideo && type.cbFormat >= sizeof(CODEDVIDEOINFO)) {
    const auto& info = *reinterpret_cast<const CODEDVIDEOINFO*>(type.pbFormat);
    // The size test before it keeps this subtraction from wrapping. With 40 bytes after the
    // structure, a stated 41 is refused: the layout goes back with codec NONE, which carries turns
    // down.
    if (info.cbCodecData > type.cbFormat - sizeof(CODEDVIDEOINFO)) return layout;
    layout.kind = AVMEDIA_TYPE_VIDEO;
    switch (info.hdr.bmiHeader.biCompression) {
      case FOURCC_H264: layout.codec = AV_CODEC_ID_H264; break;
      case FOURCC_HEVC: layout.codec = AV_CODEC_ID_HEVC; break;
      case FOURCC_AV01: layout.codec = AV_CODEC_ID_AV1; break;
      case FOURCC_VP90: layout.codec = AV_CODEC_ID_VP9; break;
      default: return {};
    }
    // A starting value only: describeCoded replaces it where the format states a bit depth.
    layout.pixels = AV_PIX_FMT_YUV420P;
    layout.codecData = type.pbFormat + sizeof(CODEDVIDEOINFO);
    layout.codecDataSize = info.cbCodecData;
  } else if (type.majortype == MEDIATYPE_Video && type.formattype == FORMAT_VideoInfo &&
             type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    layout.kind = AVMEDIA_TYPE_VIDEO;
    if (bmi.biCompression == BI_RGB && bmi.biBitCount == 24) {
      layout.codec = AV_CODEC_ID_RAWVIDEO;
      layout.pixels = AV_PIX_FMT_RGB24;  // QuickTime's 'raw ', which every player reads; not BGR
    } else if (bmi.biCompression == MAKEFOURCC('F', 'M', 'P', '4')) {
      layout.codec = AV_CODEC_ID_MPEG4;
    }
  } else if (type.majortype == MEDIATYPE_Audio && type.formattype == FORMAT_WaveFormatEx &&
             type.cbFormat >= sizeof(WAVEFORMATEX)) {
    const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    layout.kind = AVMEDIA_TYPE_AUDIO;
    // PCM of another sample size leaves the codec at NONE, so the stream is refused rather than
    // mislabelled.
    if (wave.wFormatTag == WAVE_FORMAT_PCM && wave.wBitsPerSample == 16) layout.codec = AV_CODEC_ID_PCM_S16LE;
    if (wave.wFormatTag == WAVE_FORMAT_AAC) layout.codec = AV_CODEC_ID_AAC;
    if (wave.wFormatTag == WAVE_FORMAT_OPUS) layout.codec = AV_CODEC_ID_OPUS;
    if (wave.wFormatTag == WAVE_FORMAT_ADPCM) layout.codec = AV_CODEC_ID_ADPCM_MS;
    layout.codecData = type.pbFormat + sizeof(WAVEFORMATEX);
    // A stated size beyond the block is cut to what is there; the coded video branch refuses such
    // a block instead.
    layout.codecDataSize = std::min<std::size_t>(wave.cbSize, type.cbFormat - sizeof(WAVEFORMATEX));
  }
  return layout;
}

// The colours, pixel shape and layout of coded pictures: their own where the format states them.
void describeCoded(const CODEDVIDEOINFO& info, AVCodecParameters& p) {
  const bool hd = info.dwColours == CODED_COLOURS_BT709;
  p.color_range = info.dwRange == 2 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // One nonzero value among the three makes all three come from the format. Only when all are zero
  // does dwColours choose between the BT.709 and the BT.601 set.
  const bool stated = info.dwPrimaries != 0 || info.dwTransfer != 0 || info.dwMatrix != 0;
  p.color_space = stated ? AVColorSpace(info.dwMatrix) : hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  p.color_primaries = stated ? AVColorPrimaries(info.dwPrimaries) : hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  p.color_trc = stated ? AVColorTransferCharacteristic(info.dwTransfer) : hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  if (info.dwAspectX > 0 && info.dwAspectY > 0) p.sample_aspect_ratio = {int(info.dwAspectX), int(info.dwAspectY)};
  if (info.dwFieldOrder == 1) p.field_order = AV_FIELD_TT;
  if (info.dwFieldOrder == 2) p.field_order = AV_FIELD_BB;
  // dwChromaFormat indexes the tables: 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4. Depth 10 with chroma
  // format 2 gives YUV422P10. A larger index, or a depth below 8, leaves the format that open has
  // set.
  if (info.dwBitDepth > 8) {
    static constexpr AVPixelFormat deep[4]{AV_PIX_FMT_GRAY10, AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV422P10, AV_PIX_FMT_YUV444P10};
    if (info.dwChromaFormat <= 3) p.format = deep[info.dwChromaFormat];
  } else if (info.dwBitDepth == 8) {
    static constexpr AVPixelFormat plain[4]{AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P};
    if (info.dwChromaFormat <= 3) p.format = plain[info.dwChromaFormat];
  }
  p.bits_per_raw_sample = int(info.dwBitDepth);
}

// libavformat's MP4 writer takes PCM and RGB as QuickTime's, which MP4 players refuse, and
// Matroska has no native RGB: uncompressed pictures go into MOV only, PCM into MOV and Matroska.
bool carries(Container container, AVCodecID codec) {
  if (codec == AV_CODEC_ID_NONE) return false;
  if (codec == AV_CODEC_ID_RAWVIDEO && container != Container::Mov) return false;
  if (container == Container::Mp4 && codec == AV_CODEC_ID_PCM_S16LE) return false;
  // The query answers 1 for yes, 0 for no and a negative number for not known; comparing with 1
  // makes not known a refusal.
  return avformat_query_codec(av_guess_format(formatName(container), nullptr, nullptr), codec, FF_COMPLIANCE_NORMAL) == 1;
}

// Reading back what was written, for the second pass that moves the index up front.
struct ReadBack {
  Muxer::ByteSource* source;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

}  // namespace

// libavformat holds this object's address as the opaque pointer of both the format and its I/O
// context, so it must not move while they exist; open creates it on the heap for that.
struct FormatMuxer::State {
  // Also cleans up after an open that stopped halfway: both calls accept what is still null.
  ~State() {
    freeCustomOutput(format);
    av_packet_free(&packet);
  }

  static int writeBytes(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<State*>(opaque);
    const HRESULT hr = self->sink(self->offset, data, std::size_t(size), nullptr);
    if (FAILED(hr)) {
      // libavformat carries only its own error numbers, so the sink's HRESULT is kept here for
      // check to return.
      self->failure = hr;
      return AVERROR(EIO);
    }
    self->offset += size;
    // Writing over earlier bytes must not shorten the file: with length 1000, a seek to 40 and 8
    // bytes written leave offset 48 and length 1000.
    self->length = std::max(self->length, self->offset);
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<State*>(opaque);
    // Nothing is sent to the sink: the next writeBytes passes the new position along.
    return seekWithin(self->offset, self->length, offset, whence);
  }

  static int readBack(void* opaque, std::uint8_t* data, int size) {
    auto* back = static_cast<ReadBack*>(opaque);
    std::size_t read = 0;
    if (FAILED((*back->source)(back->offset, data, std::size_t(size), &read))) return AVERROR(EIO);
    // A read callback reports the end with AVERROR_EOF, not with 0; fewer bytes than asked for are
    // fine.
    if (read == 0) return AVERROR_EOF;
    back->offset += std::int64_t(read);
    return int(read);
  }

  static std::int64_t seekBack(void* opaque, std::int64_t offset, int whence) {
    auto* back = static_cast<ReadBack*>(opaque);
    return seekWithin(back->offset, back->length, offset, whence);
  }

  // libavformat opens the output a second time, for reading, to move the index.
  static int openBack(AVFormatContext* format, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    auto* self = static_cast<State*>(format->opaque);
    // Only reading is served here, since the output itself is written through the context made in
    // open; without a source the second pass cannot run.
    if ((flags & AVIO_FLAG_WRITE) != 0 || !self->source) return AVERROR(EINVAL);
    // The length is that at opening; writes made while the index is moved do not change it.
    auto* back = new ReadBack{&self->source, 0, self->length};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    *pb = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferSize, 0, back, &readBack, nullptr, &seekBack) : nullptr;
    if (*pb == nullptr) {
      av_free(buffer);
      delete back;
      return AVERROR(ENOMEM);
    }
    return 0;
  }

  static int closeBack(AVFormatContext*, AVIOContext* pb) {
    // The reader's position belongs to openBack's allocation and must go before the context that
    // points to it. The buffer is taken from the context because libavformat may have replaced the
    // one it was given.
    delete static_cast<ReadBack*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
  }

  // Prefers the sink's own result to a translated libavformat error. The I/O context buffers, so a
  // sink failure can come from bytes of an earlier unit.
  HRESULT check(int error) {
    if (error >= 0) return S_OK;
    return FAILED(failure) ? failure : resultFromAvError(error);
  }

  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  ByteSink sink;
  ByteSource source;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  HRESULT failure = S_OK;
  bool headerWritten = false;
  std::vector<REFERENCE_TIME> next;  // per stream: where an untimed unit starts
  std::vector<int> rawRows;           // per stream: rows of BGR pictures to store as RGB, or 0
  std::vector<bool> bottomUp;         // per stream: those rows come last row first
  std::vector<std::size_t> strides;
  std::vector<std::uint8_t> turned;   // one picture upright in RGB; reused
};

FormatMuxer::FormatMuxer(Container container) : m_container(container) {}
FormatMuxer::~FormatMuxer() = default;

// Asks the same question as open does for each stream, so the two agree on every type.
bool FormatMuxer::accepts(Container container, const AM_MEDIA_TYPE& type) {
  return carries(container, layoutOf(type).codec);
}

HRESULT FormatMuxer::open(const std::vector<CMediaType>& streams, ByteSink sink, ByteSource source) {
  // Opening again drops the earlier output without writing its trailer.
  m_state = std::make_unique<State>();
  State& s = *m_state;
  s.sink = std::move(sink);
  s.source = std::move(source);
  if (avformat_alloc_output_context2(&s.format, nullptr, formatName(m_container), nullptr) < 0) return E_OUTOFMEMORY;
  s.packet = av_packet_alloc();
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (s.packet == nullptr || buffer == nullptr) {
    // Nothing owns the buffer until the I/O context exists, so it is freed by hand; State's
    // destructor frees the rest.
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  s.format->pb = avio_alloc_context(buffer, kIoBufferSize, 1, &s, nullptr, &State::writeBytes, &State::seek);
  if (s.format->pb == nullptr) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  // Tells libavformat that the I/O context is the caller's, not its own to close.
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.format->opaque = &s;
  s.format->io_open = &State::openBack;
  s.format->io_close2 = &State::closeBack;

  for (const CMediaType& type : streams) {
    const StreamLayout layout = layoutOf(type);
    if (!carries(m_container, layout.codec)) return VFW_E_TYPE_NOT_ACCEPTED;
    AVStream* stream = avformat_new_stream(s.format, nullptr);
    if (stream == nullptr) return E_OUTOFMEMORY;
    AVCodecParameters& p = *stream->codecpar;
    p.codec_type = layout.kind;
    p.codec_id = layout.codec;
    if (layout.codecDataSize > 0) {
      // libav's parsers may read past the end of the data, hence the zeroed padding. The stream's
      // parameters own the copy, and it is freed with the format context.
      p.extradata = static_cast<std::uint8_t*>(av_mallocz(layout.codecDataSize + AV_INPUT_BUFFER_PADDING_SIZE));
      if (p.extradata == nullptr) return E_OUTOFMEMORY;
      std::memcpy(p.extradata, layout.codecData, layout.codecDataSize);
      p.extradata_size = int(layout.codecDataSize);
    }
    if (layout.kind == AVMEDIA_TYPE_VIDEO) {
      // Coded formats are read through this type too, which relies on CODEDVIDEOINFO beginning
      // with its VIDEOINFOHEADER.
      const auto& info = *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
      p.format = layout.pixels;
      p.width = info.bmiHeader.biWidth;
      p.height = std::abs(info.bmiHeader.biHeight);
      // Non-square pixels from the pixels per metre, as the group states them.
      p.sample_aspect_ratio = {1, 1};
      // A pixel's width to height is the inverse of the densities: 3000 per metre across and 4000
      // down give 4:3. An aspect stated in a coded format overrides this just below.
      if (info.bmiHeader.biXPelsPerMeter > 0 && info.bmiHeader.biYPelsPerMeter > 0)
        av_reduce(&p.sample_aspect_ratio.num, &p.sample_aspect_ratio.den, info.bmiHeader.biYPelsPerMeter,
                  info.bmiHeader.biXPelsPerMeter, 1 << 16);
      if (type.formattype == FORMAT_CodedVideo) describeCoded(*reinterpret_cast<const CODEDVIDEOINFO*>(type.pbFormat), p);
      stream->sample_aspect_ratio = p.sample_aspect_ratio;
      if (layout.codec == AV_CODEC_ID_RAWVIDEO) {
        // QuickTime stores RGB from the top row down.
        p.bits_per_coded_sample = 24;
        s.rawRows.resize(streams.size(), 0);
        s.bottomUp.resize(streams.size(), false);
        s.strides.resize(streams.size(), 0);
        const std::size_t index = std::size_t(stream->index);
        s.rawRows[index] = p.height;
        // A positive height in a bitmap header means the bottom row comes first.
        s.bottomUp[index] = info.bmiHeader.biHeight > 0;
        s.strides[index] = dibImageSize(info.bmiHeader.biWidth, 1, 24);
      }
      // The exact rate: N × 1000/1001 as the fraction, not as its rounded period.
      AVRational period{1, 25};
      // A numerator of 30000 gives a period of 1001/30000 s; otherwise 400000 units of 100 ns
      // reduce to 1/25. A format without a period keeps the default of 1/25.
      if (const std::int64_t fractional = fractionalRateNumerator(info.AvgTimePerFrame); fractional > 0)
        period = {1001, int(fractional)};
      else if (info.AvgTimePerFrame > 0)
        av_reduce(&period.num, &period.den, info.AvgTimePerFrame, 10'000'000, 1 << 30);
      stream->time_base = period;
      stream->avg_frame_rate = av_inv_q(period);
      stream->r_frame_rate = stream->avg_frame_rate;
    } else {
      const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
      p.sample_rate = int(wave.nSamplesPerSec);
      av_channel_layout_default(&p.ch_layout, wave.nChannels);
      p.block_align = wave.nBlockAlign;
      p.bit_rate = std::int64_t(wave.nAvgBytesPerSec) * 8;
      p.bits_per_coded_sample = wave.wBitsPerSample;
      if (layout.codec == AV_CODEC_ID_AAC) p.frame_size = 1024;
      if (layout.codec == AV_CODEC_ID_OPUS) p.initial_padding = 312;  // libopus's look-ahead at 48 kHz
      stream->time_base = {1, p.sample_rate};
    }
  }
  // Filled only when every stream is set up: write checks its index against this size, so after a
  // failed open it refuses every index.
  s.next.assign(streams.size(), 0);
  s.rawRows.resize(streams.size(), 0);
  s.bottomUp.resize(streams.size(), false);
  s.strides.resize(streams.size(), 0);
  return S_OK;
}

HRESULT FormatMuxer::write(int index, const Unit& unit) {
  if (!m_state || index < 0 || index >= int(m_state->next.size())) return E_UNEXPECTED;
  State& s = *m_state;
  if (FAILED(s.failure)) return s.failure;
  // Waiting for the first unit means that open itself sends nothing to the sink.
  if (!s.headerWritten) {
    AVDictionary* options = nullptr;
    // Makes av_write_trailer run the second pass through openBack, which is what needs the source.
    if (m_container == Container::Mp4 || m_container == Container::Mov) av_dict_set(&options, "movflags", "+faststart", 0);
    const HRESULT hr = s.check(avformat_write_header(s.format, &options));
    av_dict_free(&options);
    if (FAILED(hr)) return s.failure = hr;
    s.headerWritten = true;
  }
  AVStream* stream = s.format->streams[index];
  const REFERENCE_TIME start = unit.timed ? unit.start : s.next[std::size_t(index)];
  // An untimed unit has no length and starts where the last timed one stopped: after one from 0 to
  // 400000, both its times are 400000.
  const REFERENCE_TIME stop = unit.timed ? unit.stop : start;
  s.next[std::size_t(index)] = stop;
  const std::uint8_t* data = unit.data;
  std::size_t size = unit.size;
  if (const int rows = s.rawRows[std::size_t(index)]; rows > 0) {
    const std::size_t stride = s.strides[std::size_t(index)];
    const std::size_t width = std::size_t(stream->codecpar->width);
    // Checked before any row is read, as bottom-up pictures begin with the last one; bytes beyond
    // the rows are ignored.
    if (size < stride * std::size_t(rows)) return VFW_E_BUFFER_UNDERFLOW;
    size = stride * std::size_t(rows);
    // Zeroing also fills the padding at the row ends, which the pixel loop does not touch.
    s.turned.assign(size, 0);
    for (int row = 0; row < rows; ++row) {
      // With three bottom-up rows, row 0 is taken from stored row 2.
      const std::uint8_t* from = data + std::size_t(s.bottomUp[std::size_t(index)] ? rows - 1 - row : row) * stride;
      std::uint8_t* to = &s.turned[std::size_t(row) * stride];
      for (std::size_t x = 0; x < width; ++x, from += 3, to += 3) to[0] = from[2], to[1] = from[1], to[2] = from[0];
    }
    data = s.turned.data();
  }
  AVPacket& packet = *s.packet;
  av_packet_unref(&packet);
  // The packet has no reference-counted buffer, so libavformat copies the bytes before it returns;
  // the caller's memory and `turned` can then be reused.
  packet.data = const_cast<std::uint8_t*>(data);
  packet.size = int(size);
  packet.stream_index = index;
  // The time base is read anew for each unit because avformat_write_header may replace the one
  // open asked for.
  packet.pts = av_rescale_q(start, kHundredNs, stream->time_base);
  packet.dts = av_rescale_q(unit.decodeTimed ? unit.decode : start, kHundredNs, stream->time_base);
  // Taking the rounded stop less the rounded start keeps adjoining units free of gaps. At 48 kHz,
  // 213333 to 426667 becomes 1024 to 2048, a duration of 1024.
  packet.duration = av_rescale_q(stop, kHundredNs, stream->time_base) - packet.pts;
  packet.flags = unit.key ? AV_PKT_FLAG_KEY : 0;
  // Units may be held back here until the other streams catch up in decoding time, so they can
  // reach the sink during a later call.
  const HRESULT hr = s.check(av_interleaved_write_frame(s.format, &packet));
  if (FAILED(hr)) s.failure = hr;
  return hr;
}

HRESULT FormatMuxer::finish() {
  if (!m_state) return E_UNEXPECTED;
  State& s = *m_state;
  if (FAILED(s.failure)) return s.failure;
  if (!s.headerWritten) {
    // A programme without a unit still gets a whole, empty file.
    const HRESULT hr = s.check(avformat_write_header(s.format, nullptr));
    if (FAILED(hr)) return s.failure = hr;
    s.headerWritten = true;
  }
  // Also writes the units still held for interleaving, so it must come after the last write.
  HRESULT hr = s.check(av_write_trailer(s.format));
  if (SUCCEEDED(hr)) {
    avio_flush(s.format->pb);
    // avio_flush returns nothing; a failure to deliver the last buffered bytes shows only in this
    // field.
    hr = s.check(s.format->pb->error);
  }
  if (FAILED(hr)) s.failure = hr;
  return hr;
}

}  // namespace media
