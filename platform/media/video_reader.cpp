#include "video_reader.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace media {
namespace {
// Timestamps in the stream's own time base round; half a millisecond absorbs that.
constexpr REFERENCE_TIME kSlack = 5'000;
// Further ahead than this, seeking beats decoding every frame in between.
constexpr REFERENCE_TIME kSeekDistance = 20'000'000;
}  // namespace

VideoReader::VideoReader() : m_current(av_frame_alloc()), m_next(av_frame_alloc()) {}
VideoReader::~VideoReader() = default;

HRESULT VideoReader::open(const std::wstring& path, int streamNumber, int decoderThreads) {
  if (!m_current || !m_next) return E_OUTOFMEMORY;
  return m_decoder.open(path, AVMEDIA_TYPE_VIDEO, streamNumber, decoderThreads);
}

// The first frame after opening or a seek, and the one after it.
HRESULT VideoReader::startDecoding() {
  HRESULT hr = m_decoder.next(m_current.get());
  if (FAILED(hr)) return hr;
  m_started = true;
  if (hr == S_FALSE) {
    m_ended = true;
    av_frame_unref(m_current.get());
    return S_OK;
  }
  m_currentTime = m_decoder.timeOf(m_current.get());
  m_currentEnd = m_currentTime + m_decoder.durationOf(m_current.get());
  return decodeNext();
}

// The frame after the one on screen, or the end of the stream.
HRESULT VideoReader::decodeNext() {
  const HRESULT hr = m_decoder.next(m_next.get());
  if (FAILED(hr)) return hr;
  m_ended = hr == S_FALSE;
  if (!m_ended) m_nextTime = m_decoder.timeOf(m_next.get());
  return S_OK;
}

// A seek by timestamps (a transport stream's) may land past the keyframe that the time needs,
// and decoding then starts at a later one: seek again, further back each time, at the last to
// before the start.
HRESULT VideoReader::seekTo(REFERENCE_TIME mediaTime) {
  for (REFERENCE_TIME back = 0;; back = std::max<REFERENCE_TIME>(10'000'000, back * 2)) {
    HRESULT hr = m_decoder.seek(mediaTime - back);
    if (FAILED(hr)) return hr;
    m_started = false;
    m_ended = false;
    hr = startDecoding();
    if (FAILED(hr)) return hr;
    // Past the last picture a seek finds none: further back, the last is held from there.
    const bool none = m_ended && m_current->data[0] == nullptr;
    if (!none && (m_ended || m_currentTime <= mediaTime + kSlack)) break;
    if (none && mediaTime - back < 0) return S_OK;
    if (mediaTime - back < 0) {
      // Damaged or missing frames before the first that decodes: so be it, once.
      m_gapFrom = mediaTime;
      m_gapTo = m_currentTime;
      return S_OK;
    }
  }
  m_gapFrom = m_gapTo = -1;
  return S_OK;
}

HRESULT VideoReader::advanceTo(REFERENCE_TIME mediaTime) {
  const bool unreachable = m_gapTo >= 0 && mediaTime >= m_gapFrom && m_currentTime == m_gapTo;
  const bool behind = m_started && mediaTime + kSlack < m_currentTime && !unreachable;
  const bool farAhead =
      !m_started ? mediaTime > kSeekDistance / 10 : !m_ended && mediaTime > m_nextTime + kSeekDistance;
  HRESULT hr = behind || farAhead ? seekTo(mediaTime) : !m_started ? startDecoding() : S_OK;
  if (FAILED(hr)) return hr;
  // Decode and discard up to the frame on screen at the media time.
  while (!m_ended && m_nextTime <= mediaTime + kSlack) {
    std::swap(m_current, m_next);
    m_currentTime = m_nextTime;
    m_currentEnd = m_currentTime + m_decoder.durationOf(m_current.get());
    if (hr = decodeNext(); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT VideoReader::pick(REFERENCE_TIME mediaTime, AVFrame* frame) {
  HRESULT hr = advanceTo(mediaTime);
  if (FAILED(hr)) return hr;
  const AVFrame* current = m_current.get();
  if (current->data[0] == nullptr ||
      (m_ended && mediaTime >= std::max(m_currentEnd, m_decoder.fileLength()) + kSlack))
    return S_FALSE;
  return av_frame_ref(frame, current) < 0 ? E_OUTOFMEMORY : S_OK;
}

HRESULT VideoReader::firstFrom(REFERENCE_TIME mediaTime, REFERENCE_TIME* time) {
  HRESULT hr = advanceTo(mediaTime);
  if (FAILED(hr)) return hr;
  if (m_current->data[0] != nullptr && m_currentTime + kSlack >= mediaTime) {
    *time = m_currentTime;
    return S_OK;
  }
  if (m_ended) return S_FALSE;
  *time = m_nextTime;
  return S_OK;
}

HRESULT drawFrame(const AVFrame& frame, const PictureFormat& format, std::uint8_t* picture, BandScaler& scaler) {
  // Keep the picture's shape: fit it into the group's size, black around it.
  const AVRational sar = frame.sample_aspect_ratio.num > 0 ? frame.sample_aspect_ratio : AVRational{1, 1};
  const double shape = double(frame.width) * sar.num / (double(frame.height) * sar.den);
  int width = format.width, height = int(format.width / shape + 0.5);
  if (height > format.height) height = format.height, width = int(format.height * shape + 0.5);
  width = std::clamp(width, 1, format.width);
  height = std::clamp(height, 1, format.height);
  if (width != format.width || height != format.height) drawBlack(format, picture);
  const int left = (format.width - width) / 2, top = (format.height - height) / 2;

  Planes source;
  for (int p = 0; p < 4; ++p) source.data[p] = frame.data[p], source.stride[p] = frame.linesize[p];
  source.width = frame.width;
  source.height = frame.height;
  source.format = AVPixelFormat(frame.format);
  // Bottom-up, turned in the conversion itself: the picture's top row is the buffer's last.
  const int stride = format.stride();
  Planes target;
  target.data[0] = picture + std::ptrdiff_t(format.height - 1 - top) * stride + left * (format.bitCount / 8);
  target.stride[0] = -stride;
  target.width = width;
  target.height = height;
  target.format = format.bitCount == 32   ? AV_PIX_FMT_BGRA
                  : format.bitCount == 16 ? (format.rgb565 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_RGB555LE)
                                          : AV_PIX_FMT_BGR24;
  return scaler.scale(source, target, SWS_BILINEAR);
}

void drawBlack(const PictureFormat& format, std::uint8_t* picture) {
  std::memset(picture, 0, std::size_t(format.size()));
}

}  // namespace media
