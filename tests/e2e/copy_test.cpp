// SPDX-License-Identifier: LGPL-2.1-or-later
// Copied joins end to end: the four cuts with their H.264 pictures copied where a cut allows
// and the others coded whole, frame-exact and with the sound in place, played by the players
// people use; what the command line says of each clip; what copying refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "combination.h"
#include "players.h"
#include "../library/raised.h"

namespace {

using ClipweaveLib::Clipweave;
using Description = ClipweaveLib::OutputDescription;

class CopiedJoin : public testing::TestWithParam<Description::Container> {};

// The H.264 MP4 and MPEG-TS cuts are copied but for the pictures before their first keyframe
// and after their last; the VP9 and MJPEG ones are coded whole. Every picture is the one the
// decoded programme shows there, and the video callback sees one coded sample a picture.
TEST_P(CopiedJoin, TheFourCutsFrameByFrameWithTheSoundInPlace) {
  const bool mp4 = GetParam() == Description::Container::MP4;
  const std::string output = (testing_media::scratch(mp4 ? "copy_mp4" : "copy_mkv") / (mp4 ? "out.mp4" : "out.mkv")).string();
  Description description = Description::forContainer(GetParam());
  description.copy = true;
  Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(combination::fourCuts());
  combination::Recorder video, audio;
  job.renderToFile(fromUtf8(output), description, &video, &audio);
  const std::string report = toUtf8(job.getCopyReport());
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_VideoFileComplete), 4);

  // One line a clip, in order; the copied ones with their counts adding up to the cut's.
  const std::regex copied(R"(([^:]+): (\d+) pictures copied, (\d+) coded)");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < report.size();) {
    const std::size_t end = report.find('\n', at);
    ASSERT_NE(end, std::string::npos) << report;
    lines.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << report;
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(lines[0], parts, copied)) << lines[0];
  EXPECT_EQ(parts[1].str(), "h264_aac.mp4");
  EXPECT_GT(std::stoi(parts[2].str()), 0) << lines[0];
  EXPECT_EQ(std::stoi(parts[2].str()) + std::stoi(parts[3].str()), combination::kFrames[0]);
  EXPECT_EQ(lines[1], "vp9_opus.webm: coded whole: it is VP9, not H.264");
  EXPECT_EQ(lines[2].rfind("mjpeg_pcm.avi: coded whole: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("h264_aac.ts: ", 0), 0u) << lines[3];
  const auto runs = video.runs();
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t clip = 0; clip < 4; ++clip) EXPECT_EQ(runs[clip].second, combination::kFrames[clip]) << clip;

  EXPECT_EQ(players::complaints(output, 9.0, 4.0), "");
  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  EXPECT_EQ(media.videoCodec, "h264");
  ASSERT_EQ(media.frames.size(), 225u);
  EXPECT_TRUE(combination::framesRepeatTheCuts(media, 225));
  EXPECT_NEAR(double(media.sound.size()) / 2, 9.0 * 44100, 2048);
  const double slots[][2] = {{0, 3}, {3, 5}, {5, 8}, {8, 9}};
  for (int i = 0; i < 4; ++i)
    for (double at : {slots[i][0] + 0.05, slots[i][1] - 0.05}) {
      const std::size_t first = std::size_t(at * 44100) * 2;
      ASSERT_LT(first + 2 * 882, media.sound.size());
      EXPECT_NEAR(fixture::toneFrequency(media.sound.data() + first, 882, 2, 44100), fixture::toneOf(i), 60)
          << "file " << i << " at " << at << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(IntoMp4AndMatroska, CopiedJoin,
                         testing::Values(Description::Container::MP4, Description::Container::Matroska),
                         [](const testing::TestParamInfo<Description::Container>& info) {
                           return info.param == Description::Container::MP4 ? std::string("mp4") : std::string("mkv");
                         });

// Copying refuses what copied pictures cannot go into before the job moves on, and the same
// job then takes an output that fits.
TEST(CopiedJoinRefusal, OtherContainersAndCodecsAreRefused) {
  using C = Description::Container;
  using V = Description::Video;
  const std::pair<C, V> refused[] = {{C::WebM, V::VP9}, {C::AVI, V::H264}, {C::MP4, V::AV1}, {C::Matroska, V::VP9}};
  for (auto [container, codec] : refused) {
    SCOPED_TRACE(std::string(Description::name(container)) + " " + Description::name(codec));
    EXPECT_FALSE(Description::copies(container, codec));
    Clipweave job;
    job.initialize({ClipweaveLib::InputFile(testing_media::wpath("h264_aac.mp4"), 0, 1)});
    Description description = Description::forContainer(container);
    description.video = codec, description.copy = true;
    const std::string output = (testing_media::scratch("copy_refused") / "out").string();
    const raised::Report report = raised::by([&] { job.renderToFile(fromUtf8(output), description, nullptr, nullptr); });
    EXPECT_EQ(report.message, std::string("Copied pictures go only as H.264 or HEVC into MP4, QuickTime MOV or Matroska, not as ") +
                                  Description::name(codec) + " into " + Description::name(container) + ".");
    description = Description::forContainer(C::Matroska);
    description.copy = true;
    EXPECT_NO_THROW(job.renderToFile(fromUtf8(output + ".mkv"), description, nullptr, nullptr));
  }
}

int clipweave(const std::string& arguments, std::string* errors) {
  const auto folder = testing_media::scratch("copy_cli_streams");
  const std::string errorFile = (folder / "stderr").string();
  const int status =
      std::system((std::string(CLIPWEAVE_CLI) + " " + arguments + " >/dev/null 2>" + errorFile + " </dev/null").c_str());
  std::ifstream in(errorFile);
  errors->assign(std::istreambuf_iterator<char>(in), {});
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command line says what it copied and coded, clip by clip, unless told to be quiet;
// a container or codec that cannot take copied pictures is a usage error.
TEST(CopiedJoinCommandLine, SaysWhatItCopiedAndRefusesWhatCannotBeCopied) {
  using testing_media::path;
  const auto folder = testing_media::scratch("copy_cli");
  const std::string inputs = "-s 1 -e 4 " + path("h264_aac.mp4") + " -e 2 " + path("vp9_opus.webm");
  std::string errors;
  ASSERT_EQ(clipweave("-y --copy -o " + (folder / "out.mp4").string() + " " + inputs, &errors), 0) << errors;
  EXPECT_TRUE(std::regex_search(errors, std::regex(R"(copy: h264_aac\.mp4: \d+ pictures copied, \d+ coded\n)"))) << errors;
  EXPECT_NE(errors.find("copy: vp9_opus.webm: coded whole: it is VP9, not H.264\n"), std::string::npos) << errors;
  ASSERT_EQ(clipweave("-y -q --copy -o " + (folder / "quiet.mkv").string() + " " + inputs, &errors), 0) << errors;
  EXPECT_EQ(errors, "");

  const std::pair<std::string, std::string> usage[] = {
      {"--copy -o " + (folder / "out.webm").string(), "--copy writes MP4, MOV or Matroska (.mp4, .m4v, .mov, .mkv), not WebM"},
      {"--copy -o " + (folder / "out.avi").string(), "--copy writes MP4, MOV or Matroska (.mp4, .m4v, .mov, .mkv), not AVI"},
      {"--copy -c:v vp9 -o " + (folder / "out.mkv").string(), "--copy copies H.264 or HEVC, not VP9"},
  };
  for (const auto& [arguments, problem] : usage) {
    EXPECT_EQ(clipweave(arguments + " " + inputs, &errors), 2) << arguments;
    EXPECT_EQ(errors.rfind("clipweave: " + problem + "\n", 0), 0u) << errors;
  }
}

}  // namespace
