// SPDX-License-Identifier: LGPL-2.1-or-later
#include "stretch_coder.h"

#include <algorithm>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "probe.h"

namespace media {
namespace {

// Low enough that the coded pictures cannot be told from the copied ones beside them: the
// worst picture of 1080p phone footage stays over 50 dB against the source's. For H.264 the
// fastest preset at CRF 18 gets there in half the time of veryfast at CRF 10, for coded
// stretches a tenth larger (x264's rate factors mean more quality at ultrafast); x265's
// ultrafast loses 2 to 3 dB at the same rate, so HEVC keeps veryfast.
const char* defaultPreset(NalCodec codec) { return codec == NalCodec::H264 ? "ultrafast" : "veryfast"; }
int defaultQuality(NalCodec codec) { return codec == NalCodec::H264 ? 18 : 10; }

const char* encoderName(NalCodec codec) { return codec == NalCodec::H264 ? "libx264" : "libx265"; }

// x264's and x265's profile names for the stream's, or for its pixels where it names none.
std::string profileName(const StretchSettings& s) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(s.pixels);
  const int depth = d != nullptr ? d->comp[0].depth : 8;
  const bool c420 = d != nullptr && d->log2_chroma_w == 1 && d->log2_chroma_h == 1;
  const bool c422 = d != nullptr && d->log2_chroma_w == 1 && d->log2_chroma_h == 0;
  if (s.codec == NalCodec::H264) {
    switch (s.profile & ~(FF_PROFILE_H264_CONSTRAINED | FF_PROFILE_H264_INTRA)) {
      case FF_PROFILE_H264_BASELINE: return "baseline";
      case FF_PROFILE_H264_MAIN:
      case FF_PROFILE_H264_EXTENDED: return "main";
      default: break;
    }
    if (c420) return depth > 8 ? "high10" : "high";
    return c422 ? "high422" : "high444";
  }
  if (c420) return depth > 8 ? "main10" : "main";
  return std::string(c422 ? "main422-" : "main444-") + (depth > 8 ? "10" : "8");
}

}  // namespace

bool interlaced(AVFieldOrder order) { return order != AV_FIELD_UNKNOWN && order != AV_FIELD_PROGRESSIVE; }

bool StretchCoder::takes(NalCodec codec, AVPixelFormat pixels) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName(codec));
  if (encoder == nullptr || encoder->pix_fmts == nullptr) return false;
  for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == pixels) return true;
  return false;
}

HRESULT StretchCoder::open(const StretchSettings& s, int threads) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName(s.codec));
  if (encoder == nullptr) return VFW_E_NO_DECOMPRESSOR;
  m_context.reset(avcodec_alloc_context3(encoder));
  m_frame.reset(av_frame_alloc());
  if (!m_context || !m_frame) return E_OUTOFMEMORY;
  AVCodecContext& c = *m_context;
  c.width = s.width;
  c.height = s.height;
  c.pix_fmt = s.pixels;
  c.time_base = av_inv_q(s.rate);
  c.framerate = s.rate;
  c.sample_aspect_ratio = s.sampleAspect;
  c.color_primaries = s.primaries;
  c.color_trc = s.transfer;
  c.colorspace = s.matrix;
  c.color_range = s.range;
  c.chroma_sample_location = s.chromaLocation;
  if (s.codec == NalCodec::H264 && interlaced(s.fieldOrder)) {
    c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c.field_order = s.fieldOrder;
  }
  c.max_b_frames = 0;  // presentation order is decoding order: no delay to fit between runs
  c.gop_size = 250;
  c.level = s.level;
  // Unless told, a few: other stretches are being coded beside this one.
  c.thread_count = threads > 0 ? threads : int(std::clamp(std::thread::hardware_concurrency() / 3, 1u, 4u));
  const double quality = s.quality >= 0 ? s.quality : defaultQuality(s.codec);
  av_opt_set(c.priv_data, "preset", s.preset.empty() ? defaultPreset(s.codec) : s.preset.c_str(), 0);
  av_opt_set(c.priv_data, "profile", profileName(s).c_str(), 0);
  av_opt_set_double(c.priv_data, "crf", quality, 0);
  if (s.codec == NalCodec::H264) {
    av_opt_set_int(c.priv_data, "a53cc", 0, 0);
    // x264 names the profile its tools need, the one asked for only capping them, and
    // ultrafast needs Constrained Baseline's: each stretch's parameter sets, and so a player's
    // or ffprobe's view of the file, would say less than the source. High's 8x8 transform costs
    // next to nothing; Main's arithmetic coding (its only tool here) doubles ultrafast's time.
    const std::string profile = profileName(s);
    if (profile.starts_with("high")) av_opt_set_int(c.priv_data, "8x8dct", 1, 0);
    if (profile == "main") av_opt_set(c.priv_data, "coder", "cabac", 0);
  } else {
    std::string params = "log-level=error";
    if (s.level > 0) {
      char level[16];
      std::snprintf(level, sizeof level, "%.1f", s.level / 30.0);  // general_level_idc is 30 times the level
      params += std::string(":level-idc=") + level;
    }
    av_opt_set(c.priv_data, "x265-params", params.c_str(), 0);
  }
  const int error = avcodec_open2(&c, encoder, nullptr);
  return error < 0 ? resultFromAvError(error) : S_OK;
}

HRESULT StretchCoder::send(const AVFrame* picture, long index) {
  if (!m_context) return E_UNEXPECTED;
  int error;
  if (picture == nullptr) {
    error = avcodec_send_frame(m_context.get(), nullptr);
  } else {
    av_frame_unref(m_frame.get());
    if (av_frame_ref(m_frame.get(), picture) < 0) return E_OUTOFMEMORY;
    // The coder chooses its own picture types; the decoder's are no orders.
    m_frame->pict_type = AV_PICTURE_TYPE_NONE;
    m_frame->key_frame = 0;
    m_frame->pts = index;
    m_frame->color_primaries = m_context->color_primaries;
    m_frame->color_trc = m_context->color_trc;
    m_frame->colorspace = m_context->colorspace;
    m_frame->color_range = m_context->color_range;
    m_frame->sample_aspect_ratio = m_context->sample_aspect_ratio;
    // x264 takes each frame's field order.
    m_frame->interlaced_frame = interlaced(m_context->field_order);
    m_frame->top_field_first = m_context->field_order == AV_FIELD_TT || m_context->field_order == AV_FIELD_TB;
    error = avcodec_send_frame(m_context.get(), m_frame.get());
    av_frame_unref(m_frame.get());
  }
  return error < 0 ? resultFromAvError(error) : S_OK;
}

HRESULT StretchCoder::receive(AVPacket* packet) {
  if (!m_context) return E_UNEXPECTED;
  const int error = avcodec_receive_packet(m_context.get(), packet);
  if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return S_FALSE;
  return error < 0 ? resultFromAvError(error) : S_OK;
}

}  // namespace media
