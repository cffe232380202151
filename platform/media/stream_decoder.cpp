// SPDX-License-Identifier: LGPL-2.1-or-later
#include "stream_decoder.h"

#include <algorithm>

#include "media_warning.h"
#include "probe.h"

namespace media {

HRESULT StreamDecoder::open(const std::wstring& path, AVMediaType kind, int streamNumber, int threads) {
  m_path = path;
  HRESULT hr = openInput(path, m_input);
  if (FAILED(hr)) return hr;
  const GUID major = kind == AVMEDIA_TYPE_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio;
  int seen = 0;
  const AVStream* pictures = nullptr;  // the file's first video stream
  for (const StreamDescription& d : describeStreams(*m_input)) {
    m_fileLength = std::max(m_fileLength, REFERENCE_TIME(d.lengthSeconds * 1e7));
    if (pictures == nullptr && d.mediaType.majortype == MEDIATYPE_Video) pictures = m_input->streams[d.streamIndex];
    if (!(d.mediaType.majortype == major)) continue;
    if (seen++ == streamNumber) m_stream = m_input->streams[d.streamIndex];
  }
  if (m_stream == nullptr) return VFW_E_NOT_FOUND;
  for (unsigned i = 0; i < m_input->nb_streams; ++i)
    m_input->streams[i]->discard = m_input->streams[i] == m_stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

  const AVCodec* decoder = avcodec_find_decoder(m_stream->codecpar->codec_id);
  if (decoder == nullptr) return VFW_E_NO_DECOMPRESSOR;
  m_codec.reset(avcodec_alloc_context3(decoder));
  m_packet.reset(av_packet_alloc());
  if (!m_codec || !m_packet) return E_OUTOFMEMORY;
  int error = avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar);
  if (error < 0) return resultFromAvError(error);
  m_codec->pkt_timebase = m_stream->time_base;
  m_codec->thread_count = threads;
  m_codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  error = avcodec_open2(m_codec.get(), decoder, nullptr);
  if (error < 0) return resultFromAvError(error);

  // Media time 0 is the stream's own first timestamp, as its length counts from there: frame
  // k of a file is at k frame periods however late its container's clock starts.
  // Sound beside pictures counts from the first picture, so that the two start together to
  // the sample: a codec's priming or delay before it (AAC in Matroska or a transport stream
  // starts a frame early) is not heard, and sound that starts later begins with silence.
  if (kind == AVMEDIA_TYPE_AUDIO && pictures != nullptr && pictures->start_time != AV_NOPTS_VALUE)
    m_zero = av_rescale_q(pictures->start_time, pictures->time_base, m_stream->time_base);
  else if (m_stream->start_time != AV_NOPTS_VALUE)
    m_zero = m_stream->start_time;
  else if (m_input->start_time != AV_NOPTS_VALUE)
    m_zero = av_rescale_q(m_input->start_time, AV_TIME_BASE_Q, m_stream->time_base);
  m_lastPacket = m_zero;
  return S_OK;
}

HRESULT StreamDecoder::seek(REFERENCE_TIME mediaTime) {
  const std::int64_t target = m_zero + av_rescale_q(mediaTime, AVRational{1, 10'000'000}, m_stream->time_base);
  int error = av_seek_frame(m_input.get(), m_stream->index, target, AVSEEK_FLAG_BACKWARD);
  if (error < 0) error = av_seek_frame(m_input.get(), m_stream->index, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  if (error < 0) return resultFromAvError(error);
  avcodec_flush_buffers(m_codec.get());
  m_draining = false;
  m_nextFrame = AV_NOPTS_VALUE;
  m_latestShown = AV_NOPTS_VALUE;
  return S_OK;
}

void StreamDecoder::skipBefore(REFERENCE_TIME mediaTime) {
  // The other decoders' notion of a picture nothing refers to is not always one: HEVC's counts
  // within its temporal layer.
  if (!m_codec || m_codec->codec_id != AV_CODEC_ID_H264) return;
  m_skipBefore = m_zero + av_rescale_q(mediaTime, AVRational{1, 10'000'000}, m_stream->time_base);
}

HRESULT StreamDecoder::next(AVFrame* frame) {
  while (true) {
    int error = avcodec_receive_frame(m_codec.get(), frame);
    if (error == 0) {
      // A frame without a time (a DVD's last, whose packet has only a decoding time) follows
      // on from the one before, not at the stream's start.
      if (frame->best_effort_timestamp == AV_NOPTS_VALUE && frame->pts == AV_NOPTS_VALUE)
        frame->pts = frame->best_effort_timestamp = m_nextFrame;
      const std::int64_t time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      if (time != AV_NOPTS_VALUE)
        m_nextFrame = time + av_rescale_q(durationOf(frame), AVRational{1, 10'000'000}, m_stream->time_base);
      keepKnownTags(*frame);
      return S_OK;
    }
    if (error == AVERROR_EOF) return S_FALSE;
    if (error == AVERROR_INVALIDDATA) {
      tellDamage();
      continue;
    }
    if (error != AVERROR(EAGAIN)) return resultFromAvError(error);
    if (m_draining) return S_FALSE;
    error = av_read_frame(m_input.get(), m_packet.get());
    // A file cut short, or whose container is damaged past here, ends where its sense does.
    if (error == AVERROR_EOF || error == AVERROR_INVALIDDATA) {
      m_draining = true;
      avcodec_send_packet(m_codec.get(), nullptr);
      continue;
    }
    if (error < 0) return resultFromAvError(error);
    if (m_packet->stream_index == m_stream->index) {
      // A picture is not on screen at the wanted time where one read before it is shown after
      // it and no later than that time (a B-frame's later reference); the decoder then leaves
      // it out if nothing refers to it. It takes the setting with each packet, its frame
      // threads too.
      const std::int64_t shownAt = m_packet->pts;
      const bool unwanted = m_skipBefore != AV_NOPTS_VALUE && shownAt != AV_NOPTS_VALUE &&
                            m_latestShown != AV_NOPTS_VALUE && shownAt < m_latestShown && m_latestShown <= m_skipBefore;
      m_codec->skip_frame = unwanted ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      if (shownAt != AV_NOPTS_VALUE && (m_latestShown == AV_NOPTS_VALUE || shownAt > m_latestShown))
        m_latestShown = shownAt;
      error = avcodec_send_packet(m_codec.get(), m_packet.get());
      // A damaged packet costs its frame, not the programme.
      if (error < 0 && error != AVERROR_INVALIDDATA && error != AVERROR(EAGAIN)) {
        av_packet_unref(m_packet.get());
        return resultFromAvError(error);
      }
      const std::int64_t pts = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
      if (pts != AV_NOPTS_VALUE) m_lastPacket = pts;
      if (error == AVERROR_INVALIDDATA) tellDamage();
    }
    av_packet_unref(m_packet.get());
  }
}

HRESULT StreamDecoder::firstKeyframeDecodes(AVFrame* frame) {
  int error;
  while ((error = av_read_frame(m_input.get(), m_packet.get())) >= 0 && m_packet->stream_index != m_stream->index)
    av_packet_unref(m_packet.get());
  if (error < 0) return S_FALSE;
  const bool key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
  error = key ? avcodec_send_packet(m_codec.get(), m_packet.get()) : -1;
  av_packet_unref(m_packet.get());
  if (error < 0) return S_FALSE;
  // What the decoder holds comes out at once when it is told the stream ends.
  avcodec_send_packet(m_codec.get(), nullptr);
  m_draining = true;
  return avcodec_receive_frame(m_codec.get(), frame) == 0 ? S_OK : S_FALSE;
}

void StreamDecoder::tellDamage() {
  if (m_damageTold) return;
  m_damageTold = true;
  const bool video = m_stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  const REFERENCE_TIME at = av_rescale_q(m_lastPacket - m_zero, m_stream->time_base, AVRational{1, 10'000'000});
  warnAboutMedia(m_path, std::wstring(video ? L"pictures at " : L"sound at ") +
                             secondsText(std::max<REFERENCE_TIME>(0, at)) +
                             (video ? L" do not decode; those that do are used" : L" does not decode; what does is used"));
}

REFERENCE_TIME StreamDecoder::timeOf(const AVFrame* frame) const {
  std::int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = frame->pts;
  if (pts == AV_NOPTS_VALUE) return 0;
  return av_rescale_q(pts - m_zero, m_stream->time_base, AVRational{1, 10'000'000});
}

REFERENCE_TIME StreamDecoder::durationOf(const AVFrame* frame) const {
  if (frame->pkt_duration > 0) return av_rescale_q(frame->pkt_duration, m_stream->time_base, AVRational{1, 10'000'000});
  if (m_stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0)
    return REFERENCE_TIME(frame->nb_samples) * 10'000'000 / frame->sample_rate;
  const AVRational rate = m_stream->avg_frame_rate.num > 0 ? m_stream->avg_frame_rate : m_stream->r_frame_rate;
  return rate.num > 0 ? av_rescale(10'000'000, rate.den, rate.num) : 400'000;
}

}  // namespace media
