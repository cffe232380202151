// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tone_mapper.h"

#include <cstdio>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

namespace media {
namespace {

// Linear light at 100 nits, BT.709 primaries, Hable's curve without desaturation, then coded
// again as BT.709: the usual chain that players and ffmpeg users apply.
constexpr const char* kChain =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

}  // namespace

// Maps one picture per call through a libavfilter graph: a buffer source, the zscale and tonemap
// chain, a buffer sink. map compares the picture's size, format, colour tags and pixel aspect with
// m_shape and calls build only when they differ or no graph stands, so a run of like pictures
// shares one graph. When libavfilter reports an error the graph is dropped, and the next picture
// builds a new one.
ToneMapper::~ToneMapper() { reset(); }

void ToneMapper::reset() {
  // Frees the filters with the graph and nulls m_graph, so both filter pointers must be cleared
  // too; with no graph it does nothing.
  avfilter_graph_free(&m_graph);
  m_source = m_sink = nullptr;
  m_shape = {};
}

HRESULT ToneMapper::build(const AVFrame& from) {
  reset();
  m_graph = avfilter_graph_alloc();
  if (m_graph == nullptr) return E_OUTOFMEMORY;
  m_graph->nb_threads = 1;  // a converter's own thread: the look-ahead runs many at once
  // An unset aspect, such as 0/1, becomes 1/1. map makes the same substitution, or such pictures
  // would never match m_shape and would rebuild the graph each time.
  const AVRational aspect = from.sample_aspect_ratio.num > 0 ? from.sample_aspect_ratio : AVRational{1, 1};
  char arguments[256];
  std::snprintf(arguments, sizeof arguments,
                "video_size=%dx%d:pix_fmt=%d:time_base=1/10000000:pixel_aspect=%d/%d", from.width, from.height,
                from.format, aspect.num, aspect.den);
  AVFilterInOut* outputs = nullptr;
  AVFilterInOut* inputs = nullptr;
  int error = avfilter_graph_create_filter(&m_source, avfilter_get_by_name("buffer"), "in", arguments, nullptr, m_graph);
  if (error >= 0)
    error = avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, m_graph);
  if (error >= 0) {
    outputs = avfilter_inout_alloc();
    inputs = avfilter_inout_alloc();
    if (outputs == nullptr || inputs == nullptr) error = AVERROR(ENOMEM);
  }
  if (error >= 0) {
    // Named from outside the chain: the source's open output feeds the chain's input, and the
    // chain's output feeds the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = m_source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = m_sink;
    // The source's transfer and primaries, which zscale reads from the frames, stated too: a
    // frame that leaves them unset still maps.
    const std::string chain = std::string("zscale=tin=") +
                              (from.color_trc == AVCOL_TRC_ARIB_STD_B67 ? "arib-std-b67" : "smpte2084") +
                              ":pin=" + (from.color_primaries == AVCOL_PRI_BT709 ? "bt709" : "bt2020") +
                              ":min=" + (from.colorspace == AVCOL_SPC_BT709 ? "bt709" : "bt2020nc") +
                              ":rin=" + (from.color_range == AVCOL_RANGE_JPEG ? "full" : "limited") + "," + kChain;
    // Takes over both lists and leaves in them whatever stays unlinked, so they are freed below on
    // success and failure alike.
    error = avfilter_graph_parse_ptr(m_graph, chain.c_str(), &inputs, &outputs, nullptr);
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (error >= 0) error = avfilter_graph_config(m_graph, nullptr);
  if (error < 0) {
    reset();
    return error == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_BAD_VIDEOCX;
  }
  // Stored only once the graph is configured. The colour tags belong to it because the chain's
  // text fixes them: a change from PQ to HLG needs another tin.
  m_shape = {from.width,          from.height,         from.format,          int(from.color_trc),
             int(from.color_primaries), int(from.colorspace), int(from.color_range), aspect};
  return S_OK;
}

HRESULT ToneMapper::map(const AVFrame& from, AVFrame* to) {
  const Shape shape{from.width,          from.height,         from.format,          int(from.color_trc),
                    int(from.color_primaries), int(from.colorspace), int(from.color_range),
                    from.sample_aspect_ratio.num > 0 ? from.sample_aspect_ratio : AVRational{1, 1}};
  if (m_graph == nullptr || !(shape == m_shape)) {
    if (const HRESULT hr = build(from); FAILED(hr)) return hr;
  }
  AVFrame* in = av_frame_clone(&from);
  if (in == nullptr) return E_OUTOFMEMORY;
  // The source takes a reference of its own, so the clone is still freed here.
  int error = av_buffersrc_add_frame_flags(m_source, in, AV_BUFFERSRC_FLAG_KEEP_REF);
  av_frame_free(&in);
  // One picture in must give one out at once; a sink asking for more input counts as a failure.
  if (error >= 0) error = av_buffersink_get_frame(m_sink, to);
  if (error < 0) {
    reset();  // a graph left holding a frame would answer the next one late
    return error == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_BAD_VIDEOCX;
  }
  return S_OK;
}

}  // namespace media
