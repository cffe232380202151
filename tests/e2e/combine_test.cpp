// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Makes a folder the current one while it lives: the job writes its graph file there.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder) : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(m_previous); }

 private:
  std::filesystem::path m_previous;
};

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Combine, FourCutsThroughTheJobToUncompressedAvi) {
  // Run in a folder of its own, so the graph file looked at is the one this job wrote.
  const auto folder = testing_media::scratch("combine_raw");
  const CurrentFolder here(folder);
  const std::string output = (folder / "out.avi").string();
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
  // The graph this job ran, into this output.
  const std::string graph = bytesOf(folder / "debug.Clipweave.grf");
  EXPECT_EQ(graph.find("digraph FilterGraph {"), 0u) << graph;
  EXPECT_NE(graph.find(output), std::string::npos) << graph;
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

// Runs the files into `output` to the programme's end, uncompressed.
void renderTo(const std::vector<InputFile>& files, const std::filesystem::path& output) {
  Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(files);
  job.renderToAVI(fromUtf8(output.string()), nullptr, nullptr, nullptr, nullptr);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  ASSERT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
}

// Written over an existing, longer file, the output is exactly the new programme, byte for
// byte what it is in a fresh file: nothing of the old file's tail is left.
TEST(Combine, WritingOverALongerFileLeavesNothingOfIt) {
  const auto folder = testing_media::scratch("combine_over_longer");
  const std::vector<InputFile> programme = {InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)};
  renderTo(programme, folder / "fresh.avi");
  const std::string fresh = bytesOf(folder / "fresh.avi");
  ASSERT_FALSE(fresh.empty());
  const auto over = folder / "over.avi";
  const struct {
    const char* what;
    std::function<void()> make;
  } earlier[] = {
      {"an earlier, longer programme", [&] { renderTo(combination::repeatedCuts(2), over); }},
      {"a longer file of other bytes", [&] { testing_media::writeBytes(over, std::string(4 * fresh.size(), 'x')); }},
  };
  for (const auto& e : earlier) {
    SCOPED_TRACE(e.what);
    e.make();
    ASSERT_GT(std::filesystem::file_size(over), fresh.size());
    renderTo(programme, over);
    EXPECT_EQ(std::filesystem::file_size(over), fresh.size());
    EXPECT_TRUE(bytesOf(over) == fresh) << "not the programme a fresh file holds";
    EXPECT_EQ(fixture::decodeMedia(over.string()).frames.size(), 25u);
  }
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
  TESTING_NEEDS("ffprobe");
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
  TESTING_NEEDS("ffmpeg");
  TESTING_NEEDS("ffprobe");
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

// The command line, as a user runs it; what it wrote to standard error and output goes to
// `errors` and `output`.
int clipweave(const std::string& arguments, std::string* errors = nullptr, std::string* output = nullptr) {
  const auto folder = testing_media::scratch("cli_streams");
  const std::string errorFile = (folder / "stderr").string(), outputFile = (folder / "stdout").string();
  const int status = std::system(
      (std::string(CLIPWEAVE_CLI) + " " + arguments + " >" + outputFile + " 2>" + errorFile + " </dev/null").c_str());
  for (auto [file, text] : {std::pair{errorFile, errors}, std::pair{outputFile, output}})
    if (text != nullptr) {
      std::ifstream in(file);
      text->assign(std::istreambuf_iterator<char>(in), {});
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

TEST(CommandLine, VersionAndTheTimelineFirst) {
  std::string output;
  EXPECT_EQ(clipweave("--version", nullptr, &output), 0);
  EXPECT_TRUE(output.starts_with("clipweave ") && output.ends_with("\n") && std::isdigit(output[10])) << output;
  // --xml prints the job's timeline before the run, and nothing else on standard output.
  const auto folder = testing_media::scratch("cli_xml");
  ASSERT_EQ(clipweave("--xml -o " + (folder / "out.avi").string() + " " + fourCutArguments(), nullptr, &output), 0);
  Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(combination::fourCuts());
  EXPECT_EQ(output, toUtf8(job.getXML()));
  EXPECT_NE(output.find("<timeline"), std::string::npos) << output;
  expectTheFourCuts((folder / "out.avi").string(), "rawvideo", "pcm_s16le");
}

// Refused before anything is written, with status 1: a file that is not there, and a later
// file whose kinds of stream differ from the first's (one lacking a kind the first has, one
// with a kind the first lacks).
struct Refusal {
  const char* what;
  std::string arguments;  // %o stands for the output
  std::string file;       // the file the refusal is about
};
std::vector<Refusal> refusals() {
  using testing_media::path;
  const std::string missing = (std::filesystem::path(CLIPWEAVE_TEST_MEDIA) / "no such file.mp4").string();
  return {
      {"inspecting a missing file", "--inspect '" + missing + "'", missing},
      {"a missing file", "-o %o '" + missing + "'", missing},
      {"video only after video and sound", "-o %o " + path("h264_aac.mp4") + " " + path("video_only.avi"),
       path("video_only.avi")},
      {"video and sound after video only", "-o %o " + path("video_only.avi") + " " + path("h264_aac.mp4"),
       path("h264_aac.mp4")},
  };
}
std::string withOutput(std::string arguments, const std::string& output) {
  if (const auto at = arguments.find("%o"); at != std::string::npos) arguments.replace(at, 2, output);
  return arguments;
}

TEST(CommandLine, RefusesMissingFilesAndLaterFilesOfOtherKinds) {
  const auto folder = testing_media::scratch("cli_refusals");
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    std::string errors;
    EXPECT_EQ(clipweave(withOutput(refusal.arguments, (folder / "out.avi").string()), &errors), 1);
    EXPECT_FALSE(errors.empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "out.avi"));
  }
}

// Every refusal's message names the file it is about.
TEST(CommandLine, RefusalsNameTheFile) {
  const auto folder = testing_media::scratch("cli_refusal_names");
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.what);
    std::string errors;
    EXPECT_EQ(clipweave(withOutput(refusal.arguments, (folder / "out.avi").string()), &errors), 1);
    EXPECT_NE(errors.find(refusal.file), std::string::npos) << errors;
  }
}

// The command line on a terminal of its own (a pseudo-terminal for standard input, output and
// error), as a user runs it. `onOutput` sees everything written so far each time more comes
// and may answer by typing on the terminal (its return value; empty for nothing).
struct TerminalRun {
  int status = -1;   // the exit status; -1 when it did not exit
  std::string seen;  // everything it wrote
};
TerminalRun onATerminal(const std::string& arguments, const std::function<std::string(const std::string&)>& onOutput) {
  TerminalRun run;
  const std::string command = "exec " + std::string(CLIPWEAVE_CLI) + " " + arguments;  // made before the fork
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    ::_exit(127);
  }
  char buffer[4096];
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (true) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 1000) == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      ADD_FAILURE() << "the command line did not end";
      ::kill(child, SIGKILL);
      break;
    }
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has gone
    run.seen.append(buffer, std::size_t(n));
    if (answered) continue;
    if (const std::string typed = onOutput(run.seen); !typed.empty()) {
      answered = true;
      EXPECT_EQ(::write(terminal, typed.data(), typed.size()), ssize_t(typed.size()));
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(terminal);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The frame count of the last progress line written so far; -1 before the first.
long framesShown(const std::string& seen) {
  const std::size_t at = seen.rfind(" frames");
  if (at == std::string::npos) return -1;
  std::size_t begin = at;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(seen[begin - 1]))) --begin;
  return begin == at ? -1 : std::stol(seen.substr(begin, at - begin));
}

TEST(CommandLine, OnATerminalAProgressLineShowsPercentAndFrames) {
  const auto folder = testing_media::scratch("cli_terminal");
  const TerminalRun run =
      onATerminal("-o " + (folder / "out.avi").string() + " " + fourCutArguments(), [](const std::string&) { return ""; });
  ASSERT_EQ(run.status, 0) << run.seen;
  EXPECT_NE(run.seen.find("100%"), std::string::npos) << run.seen;
  EXPECT_EQ(framesShown(run.seen), 225) << run.seen;
  EXPECT_NE(run.seen.find(" left"), std::string::npos) << run.seen;
  // Without a terminal there is no progress line.
  std::string errors;
  ASSERT_EQ(clipweave("-o " + (folder / "quiet.avi").string() + " " + fourCutArguments(), &errors), 0);
  EXPECT_EQ(errors.find("frames"), std::string::npos) << errors;
}

// Ctrl-C typed part-way through a long run (the four cuts a hundred times over, 900 s): the
// run stops with status 130 and leaves a readable AVI of what it wrote, every frame its header
// counts there to read.
TEST(CommandLine, CtrlCStopsTheRunAndLeavesAReadableAvi) {
  TESTING_NEEDS("ffprobe");
  const auto folder = testing_media::scratch("cli_interrupted");
  const std::string output = (folder / "out.avi").string();
  std::string arguments = "--compress -o " + output;
  for (int i = 0; i < 100; ++i) arguments += " " + fourCutArguments();
  const TerminalRun run = onATerminal(arguments, [](const std::string& seen) {
    // Well under way, past what the coder holds in flight: Ctrl-C.
    return framesShown(seen) >= 50 ? std::string("\x03") : std::string();
  });
  ASSERT_GE(framesShown(run.seen), 50) << "no progress before the end: " << run.seen;
  EXPECT_EQ(run.status, 130) << run.seen;
  const testing_media::VideoFrames frames = testing_media::videoFrames(output);
  EXPECT_GT(frames.counted, 0);
  EXPECT_LT(frames.counted, 22'500) << "the run went on to its end";
  EXPECT_EQ(frames.read, frames.counted);
  // What it says the file holds is what the file holds (25 frames a second), not what the
  // coders were given.
  const std::size_t said = run.seen.find("holds the first ");
  ASSERT_NE(said, std::string::npos) << run.seen;
  EXPECT_NEAR(std::stod(run.seen.substr(said + 16)), frames.counted / 25.0, 0.1) << run.seen;
}

}  // namespace
