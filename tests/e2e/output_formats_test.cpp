// SPDX-License-Identifier: LGPL-2.1-or-later
// The files people share: each container with its usual codecs and every codec at least once,
// read back by ffprobe and decoded frame by frame, played by the players people use; the
// pairings a container cannot hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "combination.h"
#include "players.h"
#include "../library/raised.h"

// libx265 keeps a few blocks of its own from its first encoder until the process ends.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

using ClipweaveLib::Clipweave;
using Description = ClipweaveLib::OutputDescription;

// What ffprobe prints for `entries` of the first stream `select` picks, trailing space trimmed.
std::string probe(const std::string& file, const std::string& select, const std::string& entries) {
  std::string text;
  const std::string command = "ffprobe -v error " + (select.empty() ? "" : "-select_streams " + select) + " -show_entries " + entries +
                              " -of csv=p=0 '" + file + "'";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The lengths of the pictures the video callback saw.
std::set<long> render(const std::string& output, const Description& description,
                      const std::vector<ClipweaveLib::InputFile>& files = combination::fourCuts()) {
  Clipweave job;
  job.acceptOtherFormats(true);  // the four files differ in size, rate and codec
  job.initialize(files);
  combination::Recorder video, audio;
  job.renderToFile(fromUtf8(output), description, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(combination::count(outcome.codes, EC_ERRORABORT), 0);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_VideoFileComplete), int(files.size()));
  return video.lengths();
}

struct FormatCase {
  const char* name;
  Description::Container container;
  Description::Video video;
  Description::Audio audio;
  const char* videoCodec;  // as ffprobe names them
  const char* audioCodec;
  long pictureBytes;  // as the callback sees them: 4:2:0 where the codec takes it, else RGB24
};

Description describe(const FormatCase& c) {
  Description description = Description::forContainer(c.container);
  description.video = c.video;
  description.audio = c.audio;
  return description;
}

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class OutputFormats : public testing::TestWithParam<FormatCase> {};

// The four cuts, 225 frames at 25 fps and 9 s of sound, each frame the source frame that
// belongs there and each file's tone in its slot, in a file ffmpeg decodes without a word.
TEST_P(OutputFormats, HoldTheFourCutsFrameByFrame) {
  const FormatCase& c = GetParam();
  const std::string output = (testing_media::scratch(std::string("formats_") + c.name) / c.name).string();
  EXPECT_EQ(render(output, describe(c)), std::set<long>{c.pictureBytes});
  EXPECT_EQ(players::complaints(output, 9.0, 4.0), "");
  EXPECT_EQ(probe(output, "v", "stream=codec_name"), c.videoCodec);
  EXPECT_EQ(probe(output, "a", "stream=codec_name"), c.audioCodec);
  EXPECT_EQ(probe(output, "v", "stream=r_frame_rate"), "25/1");
  if (c.video != Description::Video::Uncompressed && c.video != Description::Video::MPEG4) {
    EXPECT_EQ(probe(output, "v", "stream=pix_fmt"), "yuv420p");
    EXPECT_EQ(probe(output, "v", "stream=color_space,color_primaries"), "smpte170m,smpte170m");  // 120 lines
  }
  EXPECT_NEAR(std::stod(probe(output, "", "format=duration")), 9.0, 0.05);

  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  EXPECT_EQ(media.width, 160);
  EXPECT_EQ(media.height, 120);
  ASSERT_EQ(media.frames.size(), 225u);
  EXPECT_TRUE(combination::framesRepeatTheCuts(media, 225));
  // A coded track may end within a block of the exact count, and Opus's look-ahead.
  EXPECT_NEAR(double(media.sound.size()) / 2, 9.0 * 44100, 2048);
  const double slots[][2] = {{0, 3}, {3, 5}, {5, 8}, {8, 9}};
  for (int i = 0; i < 4; ++i)
    for (double at : {slots[i][0] + 0.05, (slots[i][0] + slots[i][1]) / 2, slots[i][1] - 0.05}) {
      const std::size_t first = std::size_t(at * 44100) * 2;
      ASSERT_LT(first + 2 * 882, media.sound.size());
      EXPECT_NEAR(fixture::toneFrequency(media.sound.data() + first, 882, 2, 44100), fixture::toneOf(i), 60)
          << "file " << i << " at " << at << " s";
    }
}

using C = Description::Container;
using V = Description::Video;
using A = Description::Audio;
constexpr long kI420 = 160 * 120 * 3 / 2, kRgb24 = 160 * 120 * 3;
INSTANTIATE_TEST_SUITE_P(
    EachContainerAndCodec, OutputFormats,
    testing::Values(FormatCase{"out.mp4", C::MP4, V::H264, A::AAC, "h264", "aac", kI420},
                    FormatCase{"out.mov", C::MOV, V::H264, A::AAC, "h264", "aac", kI420},
                    FormatCase{"out.mkv", C::Matroska, V::H264, A::AAC, "h264", "aac", kI420},
                    FormatCase{"out.webm", C::WebM, V::VP9, A::Opus, "vp9", "opus", kI420},
                    FormatCase{"hevc.mp4", C::MP4, V::HEVC, A::Opus, "hevc", "opus", kI420},
                    FormatCase{"av1.mkv", C::Matroska, V::AV1, A::PCM, "av1", "pcm_s16le", kI420},
                    FormatCase{"av1.webm", C::WebM, V::AV1, A::Opus, "av1", "opus", kI420},
                    FormatCase{"mpeg4.mov", C::MOV, V::MPEG4, A::PCM, "mpeg4", "pcm_s16le", kRgb24},
                    FormatCase{"raw.mov", C::MOV, V::Uncompressed, A::AAC, "rawvideo", "aac", kRgb24}),
    [](const testing::TestParamInfo<FormatCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The box types at the top of an MP4 or MOV, in file order.
std::vector<std::string> topBoxes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> boxes;
  for (unsigned char head[8]; in.read(reinterpret_cast<char*>(head), 8);) {
    const std::uint64_t size = std::uint64_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    if (size < 8) break;
    in.seekg(std::streamoff(size - 8), std::ios::cur);
  }
  return boxes;
}

// An HD programme at 29.97 fps: the rate exactly 30000/1001, every frame counted, the length
// its frames', BT.709 tagged, the index before the data so it plays while it downloads.
TEST(OutputFormatsHd, AnMp4At2997IsExactTaggedBt709AndIndexedUpFront) {
  const auto folder = testing_media::scratch("formats_hd");
  fixture::FixtureSpec spec;
  spec.path = (folder / "hd.mp4").string(), spec.container = "mp4", spec.videoCodec = "libx264";
  spec.audio = {{"aac"}}, spec.width = 1280, spec.height = 720, spec.fpsNum = 30000, spec.fpsDen = 1001;
  spec.seconds = 1.5, spec.fileId = 2;
  fixture::writeFixture(spec);
  for (const char* name : {"out.mp4", "out.mov"}) {
    SCOPED_TRACE(name);
    const std::string output = (folder / name).string();
    Description description = Description::forContainer(std::string(name) == "out.mp4" ? C::MP4 : C::MOV);
    description.preset = L"veryfast";
    render(output, description, {ClipweaveLib::InputFile(fromUtf8(spec.path), 0, 1)});
    EXPECT_EQ(players::complaints(output, 1.001, 0.5), "");
    EXPECT_EQ(probe(output, "v", "stream=r_frame_rate,avg_frame_rate"), "30000/1001,30000/1001");
    EXPECT_EQ(probe(output, "v", "stream=nb_frames"), "30");
    EXPECT_EQ(probe(output, "v", "stream=duration"), "1.001000");
    EXPECT_EQ(probe(output, "v", "stream=profile"), "High");
    EXPECT_EQ(probe(output, "v", "stream=color_space,color_transfer,color_primaries"), "bt709,bt709,bt709");
    const std::vector<std::string> boxes = topBoxes(output);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
    const fixture::DecodedMedia media = fixture::decodeMedia(output);
    ASSERT_EQ(media.frames.size(), 30u);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(media.frames[std::size_t(k)].frame, k) << k;
  }
}

// What each container carries; the library refuses the rest before the job moves on, naming
// both, and the same job then takes a pairing that fits.
TEST(OutputFormatsRefusal, AContainerRefusesCodecsItCannotCarry) {
  struct Pairing {
    C container;
    V video;
    A audio;
    const char* refusal;  // nullptr: carried
  };
  const Pairing pairings[] = {
      {C::WebM, V::H264, A::Opus, "The WebM container cannot hold H.264."},
      {C::WebM, V::VP9, A::AAC, "The WebM container cannot hold AAC."},
      {C::WebM, V::Uncompressed, A::Opus, "The WebM container cannot hold uncompressed video."},
      {C::MP4, V::Uncompressed, A::AAC, "The MP4 container cannot hold uncompressed video."},
      {C::MP4, V::H264, A::PCM, "The MP4 container cannot hold PCM."},
      {C::MP4, V::H264, A::ADPCM, "The MP4 container cannot hold Microsoft ADPCM."},
      {C::Matroska, V::Uncompressed, A::AAC, "The Matroska container cannot hold uncompressed video."},
      {C::AVI, V::HEVC, A::PCM, "The AVI container cannot hold HEVC."},
      {C::AVI, V::MPEG4, A::Opus, "The AVI container cannot hold Opus."},
      {C::MP4, V::AV1, A::Opus, nullptr},
      {C::MOV, V::Uncompressed, A::PCM, nullptr},
      {C::Matroska, V::VP9, A::PCM, nullptr},
      {C::AVI, V::MPEG4, A::ADPCM, nullptr},
      {C::AVI, V::H264, A::AAC, nullptr},
  };
  for (const Pairing& p : pairings) {
    SCOPED_TRACE(std::string(Description::name(p.container)) + " " + Description::name(p.video) + " " +
                 Description::name(p.audio));
    EXPECT_EQ(Description::carries(p.container, p.video) && Description::carries(p.container, p.audio),
              p.refusal == nullptr);
    if (p.refusal == nullptr) continue;
    Clipweave job;
    job.initialize({ClipweaveLib::InputFile(testing_media::wpath("h264_aac.mp4"), 0, 1)});
    Description description = Description::forContainer(p.container);
    description.video = p.video, description.audio = p.audio;
    const std::string output = (testing_media::scratch("formats_refused") / "out").string();
    const raised::Report report = raised::by([&] { job.renderToFile(fromUtf8(output), description, nullptr, nullptr); });
    EXPECT_EQ(report.message, p.refusal);
    EXPECT_EQ(report.function, "ClipweaveLib::Clipweave::renderToFile");
    EXPECT_NO_THROW(job.renderToFile(fromUtf8(output + ".mkv"), Description::forContainer(C::Matroska), nullptr, nullptr));
  }
}

// A caller's compressor factories hand the newer encoders to renderToAVI as they do the
// MPEG-4 one: H.264 with its set-up before each keyframe, AAC a coded frame a unit, every
// picture in place, read by ffmpeg and GStreamer alike.
IBaseFilterPtr h264Encoder() { return ClipweaveLib::findFilterByName(L"H.264 encoder", CLSID_VideoCompressorCategory); }
IBaseFilterPtr aacEncoder() { return ClipweaveLib::findFilterByName(L"AAC encoder", CLSID_AudioCompressorCategory); }

TEST(OutputFormatsAvi, TakesTheNewerEncodersFromTheCallersFactories) {
  const std::string output = (testing_media::scratch("formats_avi_h264") / "out.avi").string();
  Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(combination::fourCuts());
  combination::Recorder video, audio;
  job.renderToAVI(fromUtf8(output), &h264Encoder, &aacEncoder, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(probe(output, "v", "stream=codec_name,codec_tag_string"), "h264,H264");
  EXPECT_EQ(probe(output, "a", "stream=codec_name"), "aac");
  EXPECT_EQ(players::run("ffmpeg -nostdin -v error -i '" + output + "' -f null -").text, "");
  if (testing_media::onPath("gst-discoverer-1.0")) {
    const players::Said said = players::run("gst-discoverer-1.0 '" + output + "'");
    EXPECT_NEAR(players::discoveredSeconds(said.text), 9.0, 0.1) << said.text;
  }
  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  ASSERT_EQ(media.frames.size(), 225u);
  EXPECT_TRUE(combination::framesRepeatTheCuts(media, 225));
  EXPECT_NEAR(double(media.sound.size()) / 2, 9.0 * 44100, 2048);
}

// The encoders are found by name in their categories and keep their settings, which change
// only while the graph is stopped.
TEST(OutputFormatsEncoders, AreListedAndTakeTheirSettings) {
  for (auto [name, category] : {std::pair{L"H.264 encoder", CLSID_VideoCompressorCategory},
                                {L"HEVC encoder", CLSID_VideoCompressorCategory},
                                {L"AV1 encoder", CLSID_VideoCompressorCategory},
                                {L"VP9 encoder", CLSID_VideoCompressorCategory},
                                {L"AAC encoder", CLSID_AudioCompressorCategory},
                                {L"Opus encoder", CLSID_AudioCompressorCategory}}) {
    SCOPED_TRACE(toUtf8(name));
    IBaseFilterPtr filter = ClipweaveLib::findFilterByName(name, category);
    ASSERT_TRUE(filter);
    IEncoderSettingsPtr settings(filter);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->put_Quality(23), S_OK);
    EXPECT_EQ(settings->put_Quality(-2), E_INVALIDARG);
    EXPECT_EQ(settings->put_BitRate(-1), E_INVALIDARG);
    EXPECT_EQ(settings->put_Preset(L"slow"), S_OK);
    long quality = 0;
    EXPECT_EQ(settings->get_Quality(&quality), S_OK);
    EXPECT_EQ(quality, 23);
    wchar_t* preset = nullptr;
    ASSERT_EQ(settings->get_Preset(&preset), S_OK);
    EXPECT_STREQ(preset, L"slow");
    CoTaskMemFree(preset);
  }
}

}  // namespace
