#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

#include "combination.h"
#include "picture_depths.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;
using combination::Recorder;

using combination::audioCompressor;
using combination::videoCompressor;

// The output holds 225 upright frames, each the source frame that belongs there, and 9 s of
// sound with each file's tone in its place.
void expectTheFourCuts(const std::string& file, const char* videoCodec, const char* audioCodec) {
  const fixture::DecodedMedia media = fixture::decodeMedia(file);
  EXPECT_EQ(media.videoCodec, videoCodec);
  EXPECT_EQ(media.audioCodec, audioCodec);
  EXPECT_EQ(media.width, 160);
  EXPECT_EQ(media.height, 120);
  EXPECT_DOUBLE_EQ(media.framesPerSecond, 25);
  ASSERT_EQ(media.frames.size(), 225u);
  for (int k = 0; k < 225; ++k) {
    const fixture::FrameId expected = combination::expectedFrame(k);
    EXPECT_EQ(media.frames[std::size_t(k)].fileId, expected.fileId) << "frame " << k;
    EXPECT_EQ(media.frames[std::size_t(k)].frame, expected.frame) << "frame " << k;
  }
  // A compressed track may end within a block of the exact count.
  EXPECT_NEAR(double(media.sound.size()) / 2, 9.0 * 44100, std::string(audioCodec) == "pcm_s16le" ? 0 : 2048);
  const double slots[][2] = {{0, 3}, {3, 5}, {5, 8}, {8, 9}};
  for (int i = 0; i < 4; ++i)
    for (double at : {slots[i][0] + 0.05, (slots[i][0] + slots[i][1]) / 2, slots[i][1] - 0.05}) {
      const std::size_t first = std::size_t(at * 44100) * 2;
      ASSERT_LT(first + 2 * 882, media.sound.size());
      EXPECT_NEAR(fixture::toneFrequency(media.sound.data() + first, 882, 2, 44100), fixture::toneOf(i), 60)
          << "file " << i << " at " << at << " s";
    }
}

void expectEventsAndCallbacks(const combination::Outcome& outcome, Recorder& video, Recorder& audio) {
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(combination::count(outcome.codes, EC_ERRORABORT), 0);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_VideoFileComplete), 4);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_AudioFileComplete), 4);
  EXPECT_EQ(outcome.fileCompletedMessages, 8);
  // Each kind's callback sees its own group: 160 x 120 RGB24 pictures, 1,764 stereo 16-bit
  // sample frames per 25th of a second.
  EXPECT_EQ(video.lengths(), std::set<long>{57'600});
  EXPECT_EQ(audio.lengths(), std::set<long>{7'056});
  const auto cuts = combination::fourCuts();
  for (Recorder* recorder : {&video, &audio}) {
    const auto runs = recorder->runs();
    ASSERT_EQ(runs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(runs[i].first, cuts[i].filename);
      EXPECT_EQ(runs[i].second, combination::kFrames[i]) << "file " << i;
    }
  }
}

TEST(Combine, FourCutsThroughTheJobToUncompressedAvi) {
  const std::string output = (testing_media::scratch("combine_raw") / "out.avi").string();
  Clipweave job;
  job.acceptOtherFormats(true);  // the four files differ in size, rate and codec
  job.initialize(combination::fourCuts());
  EXPECT_EQ(job.getTimelineDuration(), 90'000'000);
  Recorder video, audio;
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  expectEventsAndCallbacks(outcome, video, audio);
  expectTheFourCuts(output, "rawvideo", "pcm_s16le");
  EXPECT_TRUE(std::filesystem::exists("debug.Clipweave.grf"));
}

// The callbacks get copies: writing over every buffer they are given changes nothing in the
// file, with or without compressors.
TEST(Combine, CallbacksThatWriteIntoTheirBuffersLeaveTheOutputWhole) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
    const std::string output = (testing_media::scratch("combine_scribbled") / "out.avi").string();
    Clipweave job;
    job.acceptOtherFormats(true);  // the four files differ in size, rate and codec
    job.initialize(combination::fourCuts());
    Recorder video(true), audio(true);
    job.renderToAVI(fromUtf8(output), compressed ? &videoCompressor : nullptr, compressed ? &audioCompressor : nullptr,
                    &video, &audio);
    const combination::Outcome outcome = combination::run(job);
    ASSERT_TRUE(outcome.ended);
    expectEventsAndCallbacks(outcome, video, audio);
    expectTheFourCuts(output, compressed ? "mpeg4" : "rawvideo", compressed ? "adpcm_ms" : "pcm_s16le");
  }
}

TEST(Combine, FourCutsThroughBothCompressors) {
  const std::string output = (testing_media::scratch("combine_compressed") / "out.avi").string();
  Clipweave job;
  job.acceptOtherFormats(true);  // the four files differ in size, rate and codec
  job.initialize(combination::fourCuts());
  Recorder video, audio;
  job.renderToAVI(fromUtf8(output), &videoCompressor, &audioCompressor, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  expectEventsAndCallbacks(outcome, video, audio);
  expectTheFourCuts(output, "mpeg4", "adpcm_ms");
}

// What ffprobe prints of the file's video stream for `entries`, trailing space trimmed.
std::string probeVideo(const std::string& entries, const std::string& file) {
  std::string text;
  if (FILE* pipe = popen(("ffprobe -v error -select_streams v -show_entries " + entries + " -of csv=p=0 '" + file + "'")
                             .c_str(),
                         "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string pixelFormat(const std::string& file) { return probeVideo("stream=pix_fmt", file); }

// A compressed programme of several keyframe intervals, which the encoder codes side by side:
// every frame comes out once, in its place, a keyframe opening each interval and no other. The
// first three of the four cuts, eight times over: 1,600 frames.
TEST(Combine, ACompressedProgrammeOfSeveralKeyframeIntervalsKeepsEveryFrameInPlace) {
  const std::string output = (testing_media::scratch("combine_intervals") / "out.avi").string();
  Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(combination::repeatedCuts(8, 3));
  Recorder video, audio;
  job.renderToAVI(fromUtf8(output), &videoCompressor, &audioCompressor, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(combination::count(outcome.codes, EC_ERRORABORT), 0);
  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  EXPECT_EQ(media.videoCodec, "mpeg4");
  ASSERT_EQ(media.frames.size(), 1600u);
  ASSERT_TRUE(combination::framesRepeatTheCuts(media, 200));
  // Packet times and key flags, one "pts,flags" line each.
  std::istringstream packets(probeVideo("packet=pts,flags", output));
  std::vector<int> keys;
  int count = 0;
  for (std::string line; std::getline(packets, line); ++count) {
    ASSERT_EQ(line.substr(0, line.find(',')), std::to_string(count)) << "packet " << count;
    if (line.find('K') != std::string::npos) keys.push_back(count);
  }
  EXPECT_EQ(count, 1600);
  EXPECT_EQ(keys, (std::vector<int>{0, 250, 500, 750, 1000, 1250, 1500}));
  EXPECT_EQ(probeVideo("stream=nb_read_frames -count_frames", output), "1600");
}

// The four cuts eight times over, uncompressed: every repeat of a cut starts at its own first
// frame, however the file's reader was left by the repeat before (a transport stream seeks by
// its timestamps, which may land past the cut's start).
TEST(Combine, EveryRepeatOfACutStartsAtItsFirstFrame) {
  const std::string output = (testing_media::scratch("combine_repeats") / "out.avi").string();
  Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(combination::longProgramme());
  Recorder video, audio;
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  ASSERT_EQ(media.frames.size(), 1800u);
  EXPECT_TRUE(combination::framesRepeatTheCuts(media, 225));
}

// Pictures of 16, 24 and 32 bits, some with rows that need padding, come out at their own
// depth, every frame the one that belongs there.
TEST(Combine, EachPictureDepthComesOutWholeAtItsDepth) {
  const std::map<int, std::string> stored = {{16, "rgb555le"}, {24, "bgr24"}, {32, "bgra"}};
  for (const picture_depths::Depth& depth : picture_depths::depths()) {
    SCOPED_TRACE(depth.name);
    const std::string input = picture_depths::file(depth);
    ASSERT_FALSE(input.empty());
    const std::string output = (testing_media::scratch("combine_depth") / "out.avi").string();
    Clipweave job;
    job.initialize({InputFile(fromUtf8(input), 0, 2)});
    job.renderToAVI(fromUtf8(output), nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(combination::run(job).ended);
    EXPECT_EQ(pixelFormat(output), stored.at(depth.bitCount));
    const fixture::DecodedMedia media = fixture::decodeMedia(output);
    EXPECT_EQ(media.width, depth.width);
    EXPECT_EQ(media.height, 120);
    ASSERT_EQ(media.frames.size(), 50u);
    for (int k = 0; k < 50; ++k) {
      EXPECT_EQ(media.frames[std::size_t(k)].fileId, 2) << "frame " << k;
      EXPECT_EQ(media.frames[std::size_t(k)].frame, k) << "frame " << k;
    }
  }
}

// The largest picture shows a frame every 2 s, a rate of 0 in whole frames a second: the
// programme runs at 25 frames a second and holds each picture for 50 of them.
TEST(Combine, ALargestPictureSlowerThanOneFrameASecond) {
  const auto folder = testing_media::scratch("combine_slow");
  fixture::FixtureSpec slow;
  slow.path = (folder / "slow.avi").string();
  slow.container = "avi";
  slow.videoCodec = "mjpeg";
  slow.audio = {{"pcm_s16le"}};
  slow.fpsNum = 1;
  slow.fpsDen = 2;
  slow.seconds = 6;
  slow.fileId = 4;
  fixture::writeFixture(slow);
  ASSERT_EQ(ClipweaveLib::MediaFile(InputFile(fromUtf8(slow.path), 0, 0)).getMaximumVideoInformation().fps, 0);

  const std::string output = (folder / "out.avi").string();
  Clipweave job;
  job.initialize({InputFile(fromUtf8(slow.path), 0, 0)});
  EXPECT_EQ(job.getTimelineDuration(), 60'000'000);
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(combination::run(job).ended);
  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  EXPECT_DOUBLE_EQ(media.framesPerSecond, 25);
  ASSERT_EQ(media.frames.size(), 150u);
  for (int k = 0; k < 150; ++k) {
    EXPECT_EQ(media.frames[std::size_t(k)].fileId, 4) << "frame " << k;
    EXPECT_EQ(media.frames[std::size_t(k)].frame, k / 50) << "frame " << k;
  }
  EXPECT_NEAR(double(media.sound.size()) / 2, 6.0 * 44100, 0);
}

// The command line, as a user runs it.
int clipweave(const std::string& arguments, std::string* errors = nullptr) {
  const std::string errorFile = (testing_media::scratch("cli_errors") / "stderr").string();
  const int status = std::system((std::string(CLIPWEAVE_CLI) + " " + arguments + " >/dev/null 2>" + errorFile).c_str());
  if (errors != nullptr) {
    std::ifstream in(errorFile);
    errors->assign(std::istreambuf_iterator<char>(in), {});
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fourCutArguments() {
  using testing_media::path;
  return "-s 1 -e 4 " + path("h264_aac.mp4") + " -e 2 " + path("vp9_opus.webm") + " -s 2 -e 5 " +
         path("mjpeg_pcm.avi") + " -e 1 " + path("h264_aac.ts");
}

TEST(CommandLine, CombinesTheFourCutsPlainAndCompressed) {
  const auto folder = testing_media::scratch("cli_combine");
  ASSERT_EQ(clipweave("-o " + (folder / "raw.avi").string() + " " + fourCutArguments()), 0);
  expectTheFourCuts((folder / "raw.avi").string(), "rawvideo", "pcm_s16le");
  ASSERT_EQ(clipweave("--compress -o " + (folder / "small.avi").string() + " " + fourCutArguments()), 0);
  expectTheFourCuts((folder / "small.avi").string(), "mpeg4", "adpcm_ms");
}

// The command line accepts files of other sizes, frame rates and sample rates: each is
// converted to the programme's format, the largest picture at its rate.
TEST(CommandLine, JoinsFilesOfOtherFormats) {
  const auto folder = testing_media::scratch("cli_other_formats");
  fixture::FixtureSpec larger;
  larger.path = (folder / "larger.mkv").string(), larger.container = "matroska", larger.videoCodec = "mpeg4";
  larger.audio = {{"pcm_s16le", 48000, 1}}, larger.width = 320, larger.height = 240, larger.fpsNum = 30;
  larger.seconds = 2, larger.fileId = 4;
  fixture::writeFixture(larger);
  const std::string output = (folder / "out.avi").string();
  ASSERT_EQ(clipweave("-o " + output + " -e 1 " + testing_media::path("h264_aac.mp4") + " " + larger.path), 0);
  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  EXPECT_EQ(media.width, 320);
  EXPECT_EQ(media.height, 240);
  EXPECT_NEAR(media.framesPerSecond, 30, 1e-4);  // a frame of 333,333 units
  ASSERT_EQ(media.frames.size(), 90u);  // 1 s and 2 s
  for (std::size_t k = 0; k < media.frames.size(); ++k) EXPECT_EQ(media.frames[k].fileId, k < 30 ? 0 : 4) << k;
  EXPECT_NEAR(double(media.sound.size()) / 2, 3 * 44100, 1);
}

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Naming an input as the output, by any path that leads to it, fails before anything is
// written, and the input keeps every byte.
TEST(CommandLine, NeverWritesOverAnInput) {
  const auto folder = testing_media::scratch("cli_output_is_input");
  const auto clip = folder / "clip.mp4";
  std::filesystem::copy_file(testing_media::path("h264_aac.mp4"), clip);
  std::filesystem::create_directory(folder / "sub");
  std::filesystem::create_hard_link(clip, folder / "hard.mp4");
  std::filesystem::create_symlink(clip, folder / "soft.mp4");
  const std::string original = bytesOf(clip), name = clip.string();
  const std::string relative = std::filesystem::relative(clip).string();
  const std::pair<const char*, std::string> cases[] = {
      {"the same name", "-o " + name + " " + name},
      {"relative and absolute", "-o " + relative + " " + name},
      {"a roundabout path", "-o " + (folder / "sub" / ".." / "." / "clip.mp4").string() + " " + name},
      {"a hard link", "-o " + (folder / "hard.mp4").string() + " " + name},
      {"a symbolic link as the output", "-o " + (folder / "soft.mp4").string() + " " + name},
      {"a symbolic link as the input", "-o " + name + " " + (folder / "soft.mp4").string()},
      {"a later input", "-o " + name + " -e 1 " + testing_media::path("mjpeg_pcm.avi") + " " + name},
  };
  for (const auto& [what, arguments] : cases) {
    SCOPED_TRACE(what);
    std::string errors;
    EXPECT_EQ(clipweave(arguments, &errors), 1);
    EXPECT_NE(errors.find("The output file is one of the input files"), std::string::npos) << errors;
    EXPECT_TRUE(bytesOf(clip) == original) << "the input changed";
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "soft.mp4"));
  }
}

TEST(CommandLine, UsageAndBadInputExitCodes) {
  const auto folder = testing_media::scratch("cli_usage");
  std::string errors;
  EXPECT_EQ(clipweave("--help"), 0);
  EXPECT_EQ(clipweave("", &errors), 2);
  EXPECT_NE(errors.find("usage:"), std::string::npos);
  EXPECT_EQ(clipweave("-o x.avi -s abc " + testing_media::path("tone.wav")), 2);
  EXPECT_EQ(clipweave("-o x.avi -s 3 -e 2 " + testing_media::path("h264_aac.mp4")), 2);
  EXPECT_EQ(clipweave("-o " + (folder / "x.avi").string() + " " + (folder / "missing.mp4").string(), &errors), 1);
  EXPECT_NE(errors.find("input 1 '" + (folder / "missing.mp4").string() + "': no such file"), std::string::npos)
      << errors;
  EXPECT_EQ(clipweave("-o " + (folder / "no" / "such" / "x.avi").string() + " " + testing_media::path("h264_aac.mp4"),
                      &errors),
            1);
  EXPECT_NE(errors.find("output '" + (folder / "no" / "such" / "x.avi").string() + "': its folder"), std::string::npos)
      << errors;
  // A file whose header claims a length no file can have: no length, nothing to join, no output.
  const std::string noLength = CLIPWEAVE_TEST_SOURCE "/../fuzz/media_detector/regressions/stream-length-past-64-bits.avi";
  EXPECT_EQ(clipweave("-o " + (folder / "empty.avi").string() + " " + noLength, &errors), 1);
  EXPECT_NE(errors.find("nothing to join"), std::string::npos) << errors;
  EXPECT_FALSE(std::filesystem::exists(folder / "empty.avi"));
  // A disk that fills up while writing: the run stops and says why.
  EXPECT_EQ(clipweave("-o /dev/full " + testing_media::path("mjpeg_pcm.avi"), &errors), 1);
  EXPECT_NE(errors.find("There is not enough space on the disk."), std::string::npos) << errors;
}

}  // namespace
