// SPDX-License-Identifier: LGPL-2.1-or-later
#include "avi_probe.h"

#include <array>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/video_enc_params.h>
#include <libswscale/swscale.h>
}

namespace testing_graph {

// Decodes a whole media file through FFmpeg's libraries and sums up each stream in a StreamReport,
// with a separate frame count taken from the ffprobe program. Reports and decoders share the
// stream's index, which routes each packet to its decoder and each frame to its report. A stream
// without a usable decoder keeps a null slot, its header fields and zero counts. At the end of the
// file each decoder is drained, since pictures held back for reordering come out only then.
std::vector<StreamReport> probeAvi(const std::string& path) {
  std::vector<StreamReport> reports;
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return reports;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(format, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format, nullptr) < 0) return reports;
  std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters& p = *format->streams[i]->codecpar;
    StreamReport report;
    report.kind = p.codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    report.codec = avcodec_get_name(p.codec_id);
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(tag, p.codec_tag);
    report.tag = tag;
    report.width = p.width, report.height = p.height;
    report.sampleRate = p.sample_rate, report.channels = p.ch_layout.nb_channels;
    reports.push_back(report);
    const AVCodec* codec = avcodec_find_decoder(p.codec_id);
    if (codec == nullptr) continue;
    decoders[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i], &p);
    decoders[i]->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (avcodec_open2(decoders[i], codec, nullptr) < 0) avcodec_free_context(&decoders[i]);
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Empties the decoder after each packet, as one packet may yield no frame or several. The loop
  // ends on any negative result, whether more input is needed or the stream is over.
  const auto take = [&](unsigned index) {
    while (avcodec_receive_frame(decoders[index], frame) == 0) {
      StreamReport& report = reports[index];
      ++report.frames;
      report.samples += frame->nb_samples;
      if (const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS)) {
        auto* params = reinterpret_cast<AVVideoEncParams*>(side->data);
        // MPEG-1-style quantisers are exported doubled.
        const int scale = params->type == AV_VIDEO_ENC_PARAMS_MPEG2 ? 2 : 1;
        // A frame quantiser of 10 with a block delta of -2 gives 8, stored as 4 on the MPEG-2
        // scale. The set keeps each value once.
        for (unsigned b = 0; b < params->nb_blocks; ++b)
          report.quantisers.insert((params->qp + av_video_enc_params_block(params, b)->delta_qp) / scale);
      }
      // Only the first picture is converted, at its own size. Rows are packed without padding, so
      // row y starts at y * width * 3.
      if (report.kind == "video" && report.firstPicture.empty()) {
        report.firstPicture.resize(std::size_t(frame->width) * frame->height * 3);
        SwsContext* scale = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        std::uint8_t* planes[1] = {report.firstPicture.data()};
        int strides[1] = {frame->width * 3};
        sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(scale);
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    const unsigned index = unsigned(packet->stream_index);
    // A stream that appears only after the decoders were set up has no slot, so its packets are
    // passed over.
    if (index < decoders.size() && decoders[index] != nullptr && avcodec_send_packet(decoders[index], packet) >= 0)
      take(index);
    av_packet_unref(packet);
  }
  for (unsigned i = 0; i < decoders.size(); ++i)
    if (decoders[i] != nullptr) {
      avcodec_send_packet(decoders[i], nullptr);
      take(i);
      avcodec_free_context(&decoders[i]);
    }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return reports;
}

std::string ffprobeFrameCounts(const std::string& path) {
  const std::string command = "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), int(buffer.size()), pipe) != nullptr) out += buffer.data();
  // Text from a run that ended in failure is dropped, even if some counts were printed.
  return pclose(pipe) == 0 ? out : "";
}

}  // namespace testing_graph
