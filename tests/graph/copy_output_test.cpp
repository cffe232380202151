// SPDX-License-Identifier: LGPL-2.1-or-later
// The render engine in copy mode into the MP4 and Matroska multiplexers: every picture of the
// programme is there once, at its place; the copied ones are the sources' own packets and
// decode to the very same pictures, the coded ones cannot be told from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <platform/des/render_engine.h>
#include <platform/dshow/filters/container_muxes.h>
#include <platform/win32/text.h>

#include "graph_helpers.h"
#include "platform/timeline_builder.h"
#include "test_media.h"

using namespace testing_graph;

#if defined(__SANITIZE_ADDRESS__)
// libx265 keeps a few blocks of its own from its first encoder until the process ends, as
// tests/lsan.supp says for the dialogs.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace {

// Renders timelines of clips made by ffmpeg through the render engine in copy mode, then compares
// the written file with the clips, by picture and by packet. render builds the timeline, runs the
// graph and returns the file with the engine's copy report; decode reads sources and results
// alike, so both sides have the same form. Times are in units of 100 ns, and cuts are whole
// multiples of kFrame, one picture at 25 a second. The suites cover cuts copied at least in part,
// clips coded whole and programmes with nothing to copy; the last test checks which calls are
// refused.
constexpr REFERENCE_TIME kSecond = 10'000'000, kFrame = 400'000;

// A file's video decoded: each picture's planes in presentation order, and its packets.
struct Decoded {
  std::vector<std::string> pictures;  // Y, U and V rows, without padding
  std::vector<std::string> packets;   // in decoding order
  std::vector<std::int64_t> pts;      // per picture, in 100 ns
  std::string codec;
  int width = 0, height = 0;
  // Bytes of the length in front of each NAL unit. Packets with start codes are rewritten with
  // four-byte lengths, so the default holds for them.
  int lengthSize = 4;
  bool hevc = false;
  int depth = 8;  // bits of each sample; deeper ones take two bytes
  int profile = 0;  // H.264: the stream's profile_idc
};

// One pass fills both lists, but they run in different orders: with B-frames, packets[k] need not
// hold pictures[k]. A file that cannot be opened fails the test and gives an empty result.
Decoded decode(const std::string& path) {
  Decoded out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* stream = format->streams[index];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(context, stream->codecpar);
  context->thread_count = 1;
  avcodec_open2(context, decoder, nullptr);
  out.codec = decoder->name;
  out.width = stream->codecpar->width;
  out.height = stream->codecpar->height;
  out.hevc = stream->codecpar->codec_id == AV_CODEC_ID_HEVC;
  // Only the low byte is kept, to match the profile_idc byte that profilesIn reads from a
  // parameter set. FFmpeg's 578 for constrained baseline becomes 66.
  out.profile = stream->codecpar->profile & 0xFF;  // without the constraint flags
  const std::uint8_t* extra = stream->codecpar->extradata;
  // Start codes (MPEG-TS): each packet kept as it is copied, length-prefixed, without the
  // access unit delimiters.
  const bool startCodes = stream->codecpar->extradata_size > 4 && extra[0] == 0 && extra[1] == 0;
  // The low two bits of this byte in avcC hold the length size less one: 0xFF gives 4. In hvcC the
  // same field is in byte 21. The size checks make sure the byte is there.
  if (!startCodes && !out.hevc && stream->codecpar->extradata_size > 5) out.lengthSize = (extra[4] & 3) + 1;
  if (!startCodes && out.hevc && stream->codecpar->extradata_size > 22) out.lengthSize = (extra[21] & 3) + 1;
  // Gives sources and results one packet form, so that their bytes can be compared whatever the
  // container. Packets that are already length-prefixed pass through unchanged.
  const auto asStored = [&](const AVPacket& p) {
    if (!startCodes) return std::string(reinterpret_cast<const char*>(p.data), std::size_t(p.size));
    const std::string stream(reinterpret_cast<const char*>(p.data), std::size_t(p.size));
    const std::string startCode("\0\0\1", 3);
    std::string units;
    for (std::size_t at = stream.find(startCode); at != std::string::npos;) {
      // A unit runs from behind one start code to the next, or to the end of the packet for the
      // last one.
      const std::size_t from = at + 3, next = stream.find(startCode, from);
      std::string unit = stream.substr(from, next == std::string::npos ? std::string::npos : next - from);
      while (next != std::string::npos && !unit.empty() && unit.back() == '\0') unit.pop_back();  // a four-byte start code's zero
      at = next;
      if (unit.empty()) continue;
      // The unit type is the low five bits of the first byte in H.264, and the six bits below the
      // top one in HEVC. A first byte of 0x67 is H.264 type 7, a sequence parameter set.
      const int type = out.hevc ? (std::uint8_t(unit[0]) >> 1) & 0x3F : std::uint8_t(unit[0]) & 0x1F;
      // Types 35 in HEVC and 9 in H.264 are the access unit delimiters.
      if (type == (out.hevc ? 35 : 9)) continue;
      // The length is written high byte first: 300 becomes 00 00 01 2C.
      for (int shift = 24; shift >= 0; shift -= 8) units += char(unit.size() >> shift);
      units += unit;
    }
    return units;
  };
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto receive = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      // Rows are copied at their visible width, since linesize may include padding that differs
      // between decoders and would spoil a comparison of bytes.
      std::string planes;
      const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
      out.depth = layout->comp[0].depth;
      const int bytes = out.depth > 8 ? 2 : 1;
      // Assumes three planes in 4:2:0, with chroma halved both ways and odd sizes rounded up. An
      // 8-bit picture of 320x240 gives 76,800 + 2 * 19,200 = 115,200 bytes.
      const int chromaHeight = (frame->height + 1) / 2, chromaWidth = (frame->width + 1) / 2;
      for (int p = 0; p < 3; ++p)
        for (int row = 0; row < (p == 0 ? frame->height : chromaHeight); ++row)
          planes.append(reinterpret_cast<const char*>(frame->data[p] + row * frame->linesize[p]),
                        std::size_t((p == 0 ? frame->width : chromaWidth) * bytes));
      out.pictures.push_back(std::move(planes));
      // At a time base of 1/90000, 3600 ticks become 400,000, one kFrame.
      out.pts.push_back(av_rescale_q(frame->best_effort_timestamp, stream->time_base, {1, 10'000'000}));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) {
      out.packets.push_back(asStored(*packet));
      avcodec_send_packet(context, packet);
      receive();
    }
    av_packet_unref(packet);
  }
  // The null packet ends the input, and the decoder then gives up the pictures it still holds for
  // reordering. Without it the last pictures would be absent from the count.
  avcodec_send_packet(context, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return out;
}

// Of samples of `depth` bits, deeper ones in two bytes each, low byte first.
double psnr(const std::string& a, const std::string& b, int depth = 8) {
  // Pictures of different sizes score 0, which is below each threshold used here.
  if (a.size() != b.size()) return 0;
  const std::size_t bytes = depth > 8 ? 2 : 1, count = a.size() / bytes;
  const auto sample = [&](const std::string& s, std::size_t i) {
    // For deeper samples, bytes 0x34 0x02 make 0x234, or 564.
    return bytes == 1 ? double(std::uint8_t(s[i])) : double(std::uint8_t(s[2 * i]) | std::uint8_t(s[2 * i + 1]) << 8);
  };
  double error = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = sample(a, i) - sample(b, i);
    error += d * d;
  }
  // Stands for identical pictures, where the formula would divide by zero; callers test for
  // exactly 99. In an 8-bit picture of 320x240 a single sample off by one already gives about
  // 98.7.
  if (error == 0) return 99;
  // 255 for 8 bits, 1023 for 10. An error of one in every 8-bit sample gives about 48 dB.
  const double peak = double((1 << depth) - 1);
  return 10 * std::log10(peak * peak * double(count) / error);
}

// The packet as the source has it: without the parameter sets put before a run's first
// picture, and with a clean random access spliced in (marked a broken link) as it was.
std::string asCopied(const std::string& packet, int lengthSize, bool hevc) {
  std::string out = packet;
  // The offset of the first unit that is not a parameter set. What lies before it is cut off at
  // the end, while parameter sets further on stay.
  std::size_t at = 0, first = std::string::npos;
  // The strict comparison leaves at least one byte behind the length, so the header read below is
  // inside the packet.
  while (at + std::size_t(lengthSize) < out.size()) {
    std::size_t length = 0;
    for (int i = 0; i < lengthSize; ++i) length = length << 8 | std::uint8_t(out[at + std::size_t(i)]);
    char& header = out[at + std::size_t(lengthSize)];
    const int type = hevc ? (std::uint8_t(header) >> 1) & 0x3F : std::uint8_t(header) & 0x1F;
    // Types 32 to 34 are HEVC's video, sequence and picture parameter sets; 7 and 8 are H.264's
    // sequence and picture ones.
    const bool parameterSet = hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
    if (!parameterSet && first == std::string::npos) first = at;
    // Turns type 18, a broken link, back into 21, clean random access. The mask keeps the two bits
    // of this byte that are not part of the type: 0x24 becomes 0x2A.
    if (hevc && type == 18) header = char((std::uint8_t(header) & 0x81) | 21 << 1);
    at += std::size_t(lengthSize) + length;
  }
  // A packet of nothing but parameter sets gives an empty string.
  return first == std::string::npos ? std::string() : out.substr(first);
}

// H.264: the profile_idc of every sequence parameter set in the packets.
std::set<int> profilesIn(const Decoded& d) {
  std::set<int> profiles;
  for (const std::string& packet : d.packets)
    for (std::size_t at = 0; at + std::size_t(d.lengthSize) + 1 < packet.size();) {
      std::size_t length = 0;
      for (int i = 0; i < d.lengthSize; ++i) length = length << 8 | std::uint8_t(packet[at + std::size_t(i)]);
      const std::size_t unit = at + std::size_t(d.lengthSize);
      // The profile_idc is the byte after the unit's header: 67 64 gives 100, the High profile.
      // The loop's condition and the length check keep that byte inside the packet and the unit.
      if ((std::uint8_t(packet[unit]) & 0x1F) == 7 && length > 1) profiles.insert(std::uint8_t(packet[unit + 1]));
      at = unit + length;
    }
  return profiles;
}

// Has ffmpeg decode the file and throw the output away, with its error stream turned into the
// pipe. At this log level a file that decodes without errors prints nothing, so callers expect an
// empty string.
std::string errorsOf(const std::string& file) {
  std::string text;
  if (FILE* pipe = ::popen(("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

// A stretch of a source, from mediaStart for length, laid on the timeline right behind the cut
// before it, or after gapBefore when that is set.
struct Cut {
  const char* file;       // made by sourceFile
  REFERENCE_TIME mediaStart, length;
  REFERENCE_TIME gapBefore = 0;  // black on the timeline before it
};

// Phone-like H.264: B-frames, a keyframe every two seconds; and a second phone's settings.
std::string sourceFile(const std::string& name) {
  // The name is the key, and its extension picks the container. The cases rely on the keyframe
  // grids: 50 pictures at 25 a second put the keyframes of phone.mp4 at 0, 2, 4 and 6 s, and scene
  // detection is off so that none appear between them.
  static const std::map<std::string, std::string> recipes{
      {"phone.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -c:v libx264 -preset veryfast -bf 3 "
                    "-g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p"},
      {"phone.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -c:v libx264 -preset veryfast -bf 3 "
                    "-g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p"},
      {"other.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=6 -c:v libx264 -profile:v main -bf 0 "
                    "-g 30 -sc_threshold 0 -crf 30 -pix_fmt yuv420p"},
      {"hevc.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -c:v libx265 -preset veryfast "
                   "-x265-params keyint=50:min-keyint=50:scenecut=0:open-gop=0:bframes=3:log-level=error -pix_fmt yuv420p"},
      {"hevc.mkv", "-f lavfi -i testsrc=size=320x240:rate=25:duration=6 -c:v libx265 -preset veryfast "
                   "-x265-params keyint=25:min-keyint=25:scenecut=0:open-gop=0:bframes=0:log-level=error -pix_fmt yuv420p"},
      // A camera's clock: pictures up to 0.4 ms early, at 90 kHz.
      {"jitter.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -vf settb=1/90000,setpts='(N/25-mod(N\\,3)/5000)/TB' "
                     "-fps_mode passthrough -enc_time_base:v 1/90000 -video_track_timescale 90000 -c:v libx264 -preset veryfast -bf 2 -g 50 "
                     "-keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p"},
      {"fields.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -c:v libx264 -preset veryfast -flags +ildct+ilme "
                     "-x264-params tff=1 -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p"},
      {"wide.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -vf setsar=4/3 -c:v libx264 -pix_fmt yuv420p"},
      // A phone's HDR: HEVC Main 10 in HLG.
      {"hlg.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -vf setparams=colorspace=bt2020nc:color_primaries=bt2020:"
                  "color_trc=arib-std-b67:range=tv -c:v libx265 -preset veryfast -x265-params keyint=25:min-keyint=25:"
                  "scenecut=0:open-gop=0:bframes=2:log-level=error -pix_fmt yuv420p10le"},
      // HEVC's clean random access: open groups of pictures with no leading pictures.
      {"cra.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx265 -preset veryfast "
                  "-x265-params keyint=25:min-keyint=25:scenecut=0:open-gop=1:bframes=0:log-level=error -pix_fmt yuv420p"},
      // A camcorder's MPEG-TS: start codes, parameter sets before each keyframe.
      {"camera.ts", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 -preset veryfast -bf 2 "
                    "-g 25 -sc_threshold 0 -pix_fmt yuv420p -f mpegts"},
      // x265's own choice: open groups of pictures, each clean random access picture with
      // leading pictures that refer to the group before.
      {"open_hevc.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx265 -preset veryfast "
                        "-x265-params keyint=25:min-keyint=25:scenecut=0:log-level=error -pix_fmt yuv420p"},
      {"vp9.webm", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libvpx-vp9 -deadline realtime"},
      {"small.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p"},
      {"thirty.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 -pix_fmt yuv420p"},
      {"dropped.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -vf select='not(eq(mod(n\\,7)\\,3))' "
                      "-fps_mode passthrough -c:v libx264 -pix_fmt yuv420p"},
      {"open.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 -preset veryfast -bf 3 "
                   "-x264-params open-gop=1:keyint=50:min-keyint=50:scenecut=0 -pix_fmt yuv420p"},
  };
  // A display matrix is written where the stream is copied.
  if (name == "turned.mp4") return testing_media::madeWithFfmpeg(name, "-i " + sourceFile("thirty.mp4") + " -c copy -metadata:s:v:0 rotate=90");
  // A name without a recipe throws std::out_of_range here. turned.mp4 has none, as it is made from
  // thirty.mp4 above.
  return testing_media::madeWithFfmpeg(name, recipes.at(name));
}

// The path of the rendered file, and the engine's copy report with one line for each clip.
struct Output {
  std::string file, report;
};

// The checks are EXPECT ones because googletest's ASSERT macros need a function that returns void.
// A failure therefore does not stop the render, and callers look at HasFailure before they use the
// result.
Output render(const std::vector<Cut>& cuts, const GUID& container, const char* extension, const std::string& name,
              DWORD codec = FOURCC_H264) {
  Output out;
  timeline_builder::Builder b;
  EXPECT_EQ(b.timeline->SetDefaultFPS(25), S_OK);
  IAMTimelineObjPtr group = b.group(timeline_builder::videoType(320, 240, 24));
  IAMTimelineObjPtr track = b.track(group);
  REFERENCE_TIME at = 0;
  for (const Cut& cut : cuts) {
    // `at` is the end of what is laid so far. In the "gap" case the first cut ends at 2 s, seven
    // pictures of black follow, and the second cut runs from 2.28 s to 3.28 s.
    at += cut.gapBefore;
    b.source(track, at, at + cut.length, fromUtf8(sourceFile(cut.file)), 0, cut.mediaStart, cut.mediaStart + cut.length);
    at += cut.length;
  }
  IRenderEnginePtr engine;
  EXPECT_SUCCEEDED(engine.CreateInstance(CLSID_RenderEngine));
  EXPECT_SUCCEEDED(engine->SetTimelineObject(b.timeline));
  IRenderEngineCopyPtr copy(engine);
  EXPECT_TRUE(copy);
  // Must come after SetTimelineObject, as the call gives E_UNEXPECTED without a timeline, and
  // before ConnectFrontEnd, after which the report can be read.
  EXPECT_SUCCEEDED(copy->SetGroupCopy(0, codec, -1, nullptr));
  EXPECT_SUCCEEDED(engine->ConnectFrontEnd());
  BSTR report = nullptr;
  EXPECT_SUCCEEDED(copy->GetCopyReport(0, &report));
  out.report = report != nullptr ? toUtf8(std::wstring(report, SysStringLen(report))) : "";
  // The report string belongs to the caller. SysFreeString accepts null, so a failed call needs no
  // branch of its own.
  SysFreeString(report);

  out.file = (testing_media::scratch("copy_" + name) / (std::string("out.") + extension)).string();
  IGraphBuilderPtr graph;
  EXPECT_SUCCEEDED(engine->GetFilterGraph(&graph));
  ICaptureGraphBuilder2Ptr builder;
  EXPECT_SUCCEEDED(builder.CreateInstance(CLSID_CaptureGraphBuilder2));
  EXPECT_SUCCEEDED(builder->SetFiltergraph(graph));
  IBaseFilterPtr mux;
  EXPECT_SUCCEEDED(builder->SetOutputFileName(&container, fromUtf8(out.file).c_str(), &mux, nullptr));
  IPinPtr pin;
  EXPECT_SUCCEEDED(engine->GetGroupOutputPin(0, &pin));
  EXPECT_SUCCEEDED(builder->RenderStream(nullptr, nullptr, pin, nullptr, mux));
  // Coded pictures as an encoder gives them: the FourCC, the programme's size and period, and
  // a codec data record (avcC or hvcC, version 1) after the format.
  AM_MEDIA_TYPE type{};
  // A pin has a connection type only once it is connected, so this follows RenderStream.
  EXPECT_SUCCEEDED(pin->ConnectionMediaType(&type));
  EXPECT_TRUE(type.majortype == MEDIATYPE_Video && type.formattype == FORMAT_CodedVideo);
  // The size check makes sure that at least one byte of codec data follows the structure, which
  // the version check below reads.
  if (type.formattype == FORMAT_CodedVideo && type.cbFormat > sizeof(CODEDVIDEOINFO)) {
    const auto& info = *reinterpret_cast<const CODEDVIDEOINFO*>(type.pbFormat);
    EXPECT_EQ(codec, info.hdr.bmiHeader.biCompression);
    EXPECT_EQ(320, info.hdr.bmiHeader.biWidth);
    EXPECT_EQ(240, info.hdr.bmiHeader.biHeight);
    EXPECT_EQ(kFrame, info.hdr.AvgTimePerFrame);
    // The codec data fills the rest of the format block, with nothing after it.
    EXPECT_EQ(type.cbFormat - sizeof(CODEDVIDEOINFO), info.cbCodecData);
    EXPECT_EQ(1, type.pbFormat[sizeof(CODEDVIDEOINFO)]);
  }
  // Releases the format block that ConnectionMediaType allocated for the caller.
  FreeMediaType(type);
  IMediaControlPtr control(graph);
  IMediaEventExPtr events(graph);
  EXPECT_SUCCEEDED(control->Run());
  long code = 0;
  LONG_PTR param = 0;
  EXPECT_SUCCEEDED(waitForEvent(events, code, param, 120'000));
  EXPECT_EQ(EC_COMPLETE, code) << std::hex << param;
  control->Stop();
  engine->ScrapIt();
  return out;
}

// "a.mp4: 12 pictures copied, 3 coded" gives 12 for a.mp4.
long copiedIn(const std::string& report) {
  // Adds the number behind each ": ". Where words follow, as in "coded whole: it is VP9", atol
  // gives 0, so clips coded whole add nothing.
  long total = 0;
  for (std::size_t at = 0; (at = report.find(": ", at)) != std::string::npos; at += 2) total += std::atol(report.c_str() + at + 2);
  return total;
}

// `container` serves both as the file's extension and as the choice of multiplexer; `codec` is the
// one the whole output is in, whatever the sources are.
struct CopyCase {
  const char* name;
  std::vector<Cut> cuts;
  const char* container = "mp4";
  DWORD codec = FOURCC_H264;
};

// Lets googletest print a case by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const CopyCase& c) { return out << c.name; }

class CopyOutput : public ::testing::TestWithParam<CopyCase> {};

// Three counts of the copied pictures must agree: the engine's report, the pictures that decode
// identically, and the packets whose bytes are found in a source.
TEST_P(CopyOutput, EveryPictureIsThereOnceCopiedExactlyOrCodedFinely) {
  TESTING_NEEDS("ffmpeg");
  const CopyCase& c = GetParam();
  const std::string container = c.container;
  const GUID& subtype = container == "mkv" ? MEDIASUBTYPE_Matroska : container == "mov" ? MEDIASUBTYPE_QuickTime : MEDIASUBTYPE_Mp4;
  const Output out = render(c.cuts, subtype, c.container, c.name, c.codec);
  // Stops here if render failed a check, as the file may then be absent or incomplete.
  ASSERT_FALSE(::testing::Test::HasFailure()) << out.report;
  const Decoded result = decode(out.file);
  EXPECT_EQ(c.codec == FOURCC_H264 ? "h264" : "hevc", result.codec);
  EXPECT_EQ("", errorsOf(out.file)) << "the file plays without a word";
  if (testing_media::onPath("gst-launch-1.0")) {
    const std::string play = "gst-launch-1.0 -q filesrc location='" + out.file + "' ! decodebin ! fakesink >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(play.c_str())) << "GStreamer plays it";
  }

  // The pictures the programme shows, in order.
  std::vector<std::string> expected;
  std::vector<bool> gap;  // black between cuts, which codes to the very same black
  std::set<std::string> sourcePackets;
  std::map<std::string, Decoded> sources;
  std::set<int> profiles;
  for (const Cut& cut : c.cuts) {
    // Each source is decoded once, however many cuts use it; "many_cuts" takes all seventeen from
    // phone.mp4.
    auto [it, fresh] = sources.try_emplace(cut.file);
    if (fresh) it->second = decode(sourceFile(cut.file));
    profiles.insert(it->second.profile);
    // A stream of start codes carries parameter sets before its keyframes as a run's first picture does.
    for (const std::string& p : it->second.packets) sourcePackets.insert(asCopied(p, it->second.lengthSize, it->second.hevc));
    // Video-range black in 8-bit 4:2:0: luma 16 and chroma 128, laid out as decode stores a
    // picture.
    const std::string black = std::string(320 * 240, char(16)) + std::string(2 * 160 * 120, char(128));
    for (long k = 0; k < cut.gapBefore / kFrame; ++k) expected.push_back(black), gap.push_back(true);
    // In "after_keyframe" the cut starts at 2 s and one picture, so pictures 51 to 125 of the
    // source are expected. A cut that runs past its source's end throws at `at`.
    for (long k = 0; k < cut.length / kFrame; ++k)
      expected.push_back(it->second.pictures.at(std::size_t(cut.mediaStart / kFrame + k))), gap.push_back(false);
  }
  // Has to stop the test on a difference, because the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(expected.size(), result.pictures.size()) << out.report;
  long identical = 0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const double quality = psnr(expected[k], result.pictures[k], result.depth);
    // Gap pictures are left out: they match exactly though they were coded, and would push the
    // count above what the report calls copied.
    identical += quality == 99 && !gap[k];
    // At 8 bits, 45 dB allows a mean squared error of about 2. Copied pictures score 99.
    EXPECT_GE(quality, 45.0) << "picture " << k << "\n" << out.report;
    // Picture 10 must be at exactly 4,000,000. This holds for "camera_clock" too, whose source has
    // pictures slightly early.
    EXPECT_EQ(std::int64_t(k) * kFrame, result.pts[k]) << "picture " << k;
  }
  // Coded stretches name their source's profile, not the least one their tools need.
  if (!result.hevc) {
    // With other.mp4, made in the Main profile, 77 may appear among the output's parameter sets. A
    // profile that none of the sources has fails.
    for (const int profile : profilesIn(result)) EXPECT_EQ(1u, profiles.count(profile)) << "profile_idc " << profile;
  }
  long copiedPackets = 0;
  // The set adds one for each output packet it knows, so a source packet used by two cuts counts
  // twice, as it does in the report.
  for (const std::string& p : result.packets) copiedPackets += sourcePackets.count(asCopied(p, result.lengthSize, result.hevc));
  const long copied = copiedIn(out.report);
  // Without this, three counts of zero would agree and the case would pass with nothing copied.
  EXPECT_GT(copied, 0) << out.report;
  EXPECT_EQ(copied, identical) << out.report;
  EXPECT_EQ(copied, copiedPackets) << "copied packets are the sources' bytes\n" << out.report;
}

// Cuts on a keyframe, a frame after one, a frame before the next; two phones of other settings.
// Seventeen cuts over keyframes, each with a stretch to code at both ends: more stretches
// than there are workers to code them ahead, so that they wait their turn.
std::vector<Cut> manyCuts() {
  std::vector<Cut> cuts;
  // For k = 0 the cut runs from 1.96 s to 2.96 s, for k = 5 from 5.76 s to 6.76 s. Each starts one
  // to six pictures before a keyframe at 2, 4 or 6 s and ends before the next one.
  for (long k = 0; k < 17; ++k) cuts.push_back({"phone.mp4", (2 + 2 * (k % 3)) * kSecond - (1 + k % 6) * kFrame, kSecond});
  return cuts;
}

// The last argument turns each case's name into the test's name, so names must be unique and hold
// only letters, digits and underscores. "before_keyframe" shows pictures 3 to 98 of a clip with
// keyframes at 0, 50 and 100, so 50 is the only keyframe inside it. "hevc_coded_first" opens with
// a VP9 clip, so the output starts with coded pictures before any are copied.
INSTANTIATE_TEST_SUITE_P(
    Cuts, CopyOutput,
    ::testing::Values(CopyCase{"on_keyframe", {{"phone.mp4", 0, 4 * kSecond}}},
                      CopyCase{"after_keyframe", {{"phone.mp4", 2 * kSecond + kFrame, 3 * kSecond}}},
                      CopyCase{"before_keyframe", {{"phone.mp4", kFrame * 3, 4 * kSecond - kFrame * 4}}},
                      CopyCase{"three_cuts", {{"phone.mp4", kFrame * 7, 2 * kSecond}, {"phone.mp4", 4 * kSecond, 2 * kSecond + kFrame * 3},
                                              {"phone.mp4", kSecond, 3 * kSecond}}},
                      CopyCase{"two_phones", {{"phone.mp4", kFrame, 3 * kSecond}, {"other.mp4", kSecond + kFrame * 2, 3 * kSecond},
                                              {"phone.mp4", 2 * kSecond, 2 * kSecond}}},
                      CopyCase{"matroska", {{"phone.mkv", kFrame * 5, 5 * kSecond}, {"phone.mp4", 2 * kSecond, kSecond * 2}}, "mkv"},
                      CopyCase{"camera_clock", {{"jitter.mp4", kFrame * 4, 3 * kSecond}, {"phone.mp4", 0, kSecond}}},
                      CopyCase{"interlaced", {{"fields.mp4", kFrame * 3, 3 * kSecond}}},
                      CopyCase{"many_cuts", manyCuts()},
                      CopyCase{"gap", {{"phone.mp4", 0, 2 * kSecond}, {"other.mp4", 0, kSecond, kFrame * 7}}},
                      CopyCase{"quicktime", {{"phone.mp4", kFrame * 9, 3 * kSecond}, {"other.mp4", 0, kSecond}}, "mov"},
                      CopyCase{"hevc", {{"hevc.mp4", kFrame * 3, 3 * kSecond}, {"hevc.mkv", kSecond + kFrame, 2 * kSecond}},
                               "mp4", FOURCC_HEVC},
                      CopyCase{"hevc_matroska", {{"hevc.mkv", kFrame * 2, 3 * kSecond}, {"hevc.mp4", 2 * kSecond, kSecond * 2}},
                               "mkv", FOURCC_HEVC},
                      CopyCase{"hevc_hdr", {{"hlg.mp4", kFrame * 6, 2 * kSecond}}, "mp4", FOURCC_HEVC},
                      CopyCase{"hevc_clean_random_access", {{"cra.mp4", kFrame * 3, 2 * kSecond}, {"cra.mp4", kSecond, kSecond},
                                                            {"hevc.mp4", 2 * kSecond, kSecond}, {"cra.mp4", kSecond * 2, kSecond}},
                               "mp4", FOURCC_HEVC},
                      CopyCase{"mpeg_ts", {{"camera.ts", kFrame * 3, 2 * kSecond}, {"phone.mp4", kSecond, kSecond},
                                           {"camera.ts", kSecond + kFrame * 2, kSecond}}},
                      CopyCase{"hevc_open_gop", {{"open_hevc.mp4", kFrame * 3, 2 * kSecond}, {"hevc.mp4", 2 * kSecond, kSecond},
                                                 {"open_hevc.mp4", 2 * kSecond + kFrame * 5, kSecond}},
                               "mp4", FOURCC_HEVC},
                      CopyCase{"hevc_coded_first", {{"vp9.webm", 0, kSecond}, {"hevc.mp4", 2 * kSecond, kSecond * 2}},
                               "mp4", FOURCC_HEVC}),
    [](const auto& info) { return std::string(info.param.name); });

// `line` is compared with the report word for word, without its newline. `asStored` is set only
// where the clip has the programme's size and rate, so that its pictures can be compared by
// number.
struct WholeCase {
  const char* name;
  Cut cut;
  const char* line;  // the clip's line of the report
  bool asStored = false;  // the programme shows its pictures as they are stored, frame for frame
};

std::ostream& operator<<(std::ostream& out, const WholeCase& c) { return out << c.name; }

class WholeClip : public ::testing::TestWithParam<WholeCase> {};

// Between two copied cuts, a clip that cannot be copied is coded whole, and says why; the
// copied pictures around it are still the sources' own.
TEST_P(WholeClip, IsCodedWholeWithItsReason) {
  TESTING_NEEDS("ffmpeg");
  const WholeCase& c = GetParam();
  // Both phone cuts start on a keyframe, at 0 and 4 s, and end just before another, so all 50
  // pictures of each can be copied.
  const std::vector<Cut> cuts{{"phone.mp4", 0, 2 * kSecond}, c.cut, {"phone.mp4", 4 * kSecond, 2 * kSecond}};
  const Output out = render(cuts, MEDIASUBTYPE_Mp4, "mp4", std::string("whole_") + c.name);
  ASSERT_FALSE(::testing::Test::HasFailure()) << out.report;
  EXPECT_EQ(std::string("phone.mp4: 50 pictures copied, 0 coded\n") + c.line + "\nphone.mp4: 50 pictures copied, 0 coded\n",
            out.report);
  EXPECT_EQ("", errorsOf(out.file)) << "the file plays without a word";
  const Decoded result = decode(out.file);
  const Decoded phone = decode(sourceFile("phone.mp4"));
  const long middle = long(c.cut.length / kFrame);
  // A clip of one second makes 125 pictures in all; the two seconds of "open_gop" make 150.
  ASSERT_EQ(std::size_t(100 + middle), result.pictures.size());
  for (long k = 0; k < 50; ++k) {
    EXPECT_EQ(phone.pictures[std::size_t(k)], result.pictures[std::size_t(k)]) << "picture " << k;
    // The second phone cut starts at 4 s, picture 100 of the source. In the output it starts
    // behind the first cut and the clip, at picture 75 for a clip of one second.
    EXPECT_EQ(phone.pictures[std::size_t(100 + k)], result.pictures[std::size_t(50 + middle + k)]) << "picture " << 50 + middle + k;
  }
  for (std::size_t k = 0; k < result.pts.size(); ++k) EXPECT_EQ(std::int64_t(k) * kFrame, result.pts[k]) << "picture " << k;
  // Where the programme shows the clip's pictures as stored, they are its own.
  if (!c.asStored) return;
  const Decoded clip = decode(sourceFile(c.cut.file));
  for (long k = 0; k < middle; ++k) {
    // In "open_gop" the clip is cut from 1 s, so its picture 25 is held against output picture 50.
    // The bound is looser than for stretches coded around copied ones: 35 dB at 8 bits is a mean
    // squared error of about 21.
    EXPECT_GE(psnr(clip.pictures.at(std::size_t(c.cut.mediaStart / kFrame + k)), result.pictures[std::size_t(50 + k)]), 35.0)
        << "picture " << 50 + k;
  }
}

// Some clips have more than one reason, and the report gives a single one. turned.mp4 is a stream
// copy of thirty.mp4, so its rate differs too, yet the display matrix is named. The cut from
// open.mp4 runs from 1 s to 3 s, across the open group that starts at 2 s.
INSTANTIATE_TEST_SUITE_P(
    Reasons, WholeClip,
    ::testing::Values(WholeCase{"codec", {"vp9.webm", 0, kSecond}, "vp9.webm: coded whole: it is VP9, not H.264", true},
                      WholeCase{"size", {"small.mp4", 0, kSecond}, "small.mp4: coded whole: its pictures are 160x120, the programme's 320x240"},
                      WholeCase{"frame_rate", {"thirty.mp4", 0, kSecond}, "thirty.mp4: coded whole: it plays at 30 frames a second, the programme at 25"},
                      WholeCase{"variable_rate", {"dropped.mp4", 0, kSecond}, "dropped.mp4: coded whole: it has a variable frame rate"},
                      WholeCase{"letterboxed", {"wide.mp4", 0, kSecond}, "wide.mp4: coded whole: its pixels are 4:3 wide, the programme's 1:1"},
                      WholeCase{"turned", {"turned.mp4", 0, kSecond}, "turned.mp4: coded whole: it is turned by its display matrix"},
                      WholeCase{"open_gop", {"open.mp4", kSecond, 2 * kSecond}, "open.mp4: coded whole: it has no clean keyframe inside the cut", true}),
    [](const auto& info) { return std::string(info.param.name); });

class NothingToCopy : public ::testing::TestWithParam<DWORD> {};

// A programme with no picture to copy is coded whole, under parameter sets of its own coder.
TEST_P(NothingToCopy, IsCodedWholeUnderTheCodersOwnParameterSets) {
  TESTING_NEEDS("ffmpeg");
  const bool hevc = GetParam() == FOURCC_HEVC;
  const Output out = render({{"vp9.webm", 0, kSecond}, {"small.mp4", kFrame * 3, kSecond}}, MEDIASUBTYPE_Mp4, "mp4",
                            hevc ? "nothing_hevc" : "nothing_h264", GetParam());
  ASSERT_FALSE(::testing::Test::HasFailure()) << out.report;
  const std::string codec = hevc ? "HEVC" : "H.264";
  // small.mp4 is H.264 at 160x120. For an HEVC programme both its codec and its size differ, and
  // the codec is the reason given.
  const std::string small = hevc ? "it is H.264, not HEVC" : "its pictures are 160x120, the programme's 320x240";
  EXPECT_EQ("vp9.webm: coded whole: it is VP9, not " + codec + "\nsmall.mp4: coded whole: " + small + "\n", out.report);
  EXPECT_EQ("", errorsOf(out.file));
  const Decoded result = decode(out.file);
  EXPECT_EQ(hevc ? "hevc" : "h264", result.codec);
  ASSERT_EQ(50u, result.pictures.size());
  const Decoded vp9 = decode(sourceFile("vp9.webm"));
  // Only the first 25 pictures are compared. The others come from small.mp4, whose stored pictures
  // have another size, for which psnr gives 0.
  for (std::size_t k = 0; k < 25; ++k) EXPECT_GE(psnr(vp9.pictures[k], result.pictures[k]), 35.0) << "picture " << k;
}

INSTANTIATE_TEST_SUITE_P(Codecs, NothingToCopy, ::testing::Values(FOURCC_H264, FOURCC_HEVC),
                         [](const auto& info) { return std::string(info.param == FOURCC_H264 ? "h264" : "hevc"); });

// Copy mode is for video groups, in the codecs it can copy, at qualities and speeds the coders have.
TEST(CopyMode, RefusesWhatItCannotDo) {
  // Group 0 is video and group 1 is sound; the group numbers below refer to these two.
  timeline_builder::Builder b;
  b.group(timeline_builder::videoType(320, 240, 24));
  b.group(timeline_builder::audioType());
  IRenderEnginePtr engine;
  ASSERT_SUCCEEDED(engine.CreateInstance(CLSID_RenderEngine));
  IRenderEngineCopyPtr copy(engine);
  ASSERT_TRUE(copy);
  EXPECT_EQ(E_UNEXPECTED, copy->SetGroupCopy(0, FOURCC_H264, -1, nullptr)) << "no timeline yet";
  ASSERT_SUCCEEDED(engine->SetTimelineObject(b.timeline));
  struct Refusal {
    long group;
    DWORD codec;
    int quality;
    const wchar_t* preset;
  };
  // Each row has one bad argument and is otherwise acceptable: the sound group, a group past the
  // end, a negative one, two codecs that copy mode does not write, a quality above and one below
  // the range, and an unknown preset.
  for (const Refusal& r : {Refusal{1, FOURCC_H264, -1, nullptr}, Refusal{2, FOURCC_H264, -1, nullptr},
                           Refusal{-1, FOURCC_H264, -1, nullptr}, Refusal{0, FOURCC_VP90, -1, nullptr},
                           Refusal{0, FOURCC_AV01, -1, nullptr}, Refusal{0, FOURCC_H264, 52, nullptr},
                           Refusal{0, FOURCC_HEVC, -2, nullptr}, Refusal{0, FOURCC_H264, 10, L"quick"}})
    EXPECT_EQ(E_INVALIDARG, copy->SetGroupCopy(r.group, r.codec, r.quality, r.preset)) << r.group << " " << r.quality;
  // Both calls succeed on the same group, so a setting can be given again before the graph is
  // connected. An empty preset is accepted, as null is in render.
  EXPECT_SUCCEEDED(copy->SetGroupCopy(0, FOURCC_HEVC, 12, L"veryfast"));
  EXPECT_SUCCEEDED(copy->SetGroupCopy(0, FOURCC_H264, -1, L""));
  BSTR report = nullptr;
  EXPECT_EQ(E_UNEXPECTED, copy->GetCopyReport(0, &report)) << "before ConnectFrontEnd";
  EXPECT_EQ(E_INVALIDARG, copy->GetCopyReport(1, &report)) << "not in copy mode";
  // Group 0 is still unconnected here, yet the answer is E_POINTER and not E_UNEXPECTED: the null
  // pointer takes precedence.
  EXPECT_EQ(E_POINTER, copy->GetCopyReport(0, nullptr));
}

}  // namespace
