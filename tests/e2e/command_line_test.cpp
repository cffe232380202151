// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line's conventions, as a user of ffmpeg expects them: an end past a file's
// length, the -progress report and -q, and what the AVI says of itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decoded_media.h"
#include "test_media.h"

namespace {

// The status stays -1 when the command did not exit by itself, for instance when a signal killed
// it, so no expected exit code can match it.
struct Outcome {
  int status = -1;
  std::string out, errors;
};

// A file that cannot be opened gives an empty string, not an error, so callers check that the text
// holds something.
std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments go through the shell unquoted, so a path with a space would split in two. Each
// call overwrites the same two stream files, which are read back before it returns.
Outcome clipweave(const std::string& arguments) {
  const auto folder = testing_media::scratch("cli_conventions_streams");
  const std::string command = std::string(CLIPWEAVE_CLI) + " " + arguments + " >" + (folder / "out").string() +
                              " 2>" + (folder / "err").string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contentsOf(folder / "out"), contentsOf(folder / "err")};
}

// The cuts last 3, 2, 3 and 1 s: 9 s in all, or 225 pictures at 25 a second. The checks on
// progress and data rate rest on these totals.
std::string fourCuts() {
  using testing_media::path;
  return "-s 1 -e 4 " + path("h264_aac.mp4") + " -e 2 " + path("vp9_opus.webm") + " -s 2 -e 5 " +
         path("mjpeg_pcm.avi") + " -e 1 " + path("h264_aac.ts");
}

TEST(CommandLineConventions, AnEndPastTheFilesLengthIsItsEnd) {
  const auto folder = testing_media::scratch("cli_end_past_length");
  const std::string clip = testing_media::path("mjpeg_pcm.avi");  // 6 s
  const std::string output = (folder / "out.avi").string();

  // The end is cut from 100 s to the clip's 6 s, leaving 2 to 6 s.
  Outcome run = clipweave("-o " + output + " -s 0:02 -e 100 " + clip);
  ASSERT_EQ(run.status, 0) << run.errors;
  // The whole of standard error is compared, so any further message fails the test too.
  EXPECT_EQ(run.errors, "clipweave: " + clip + " is 00:00:06.000 long: its end 00:01:40.000 is taken as its end\n");
  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  EXPECT_EQ(media.frames.size(), 100u);  // 4 s, not 98 s of black
  // Samples are counted singly over both channels: 4 x 44,100 x 2 = 352,800.
  EXPECT_EQ(media.sound.size(), std::size_t(4 * 44100 * 2));

  // The output exists from the run before, hence -y. With -q the same overrun is cut silently,
  // giving 6 s x 25 = 150 pictures.
  run = clipweave("-q -y -o " + output + " -e 1:00:00 " + clip);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(fixture::decodeMedia(output).frames.size(), 150u);

  run = clipweave("-y -o " + output + " -e 6 " + clip);  // the length itself is no overrun
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");

  // A start past the length leaves nothing to take, so this is an error and not a cut. The output
  // has a name of its own because out.avi already exists and could not show that nothing was
  // written.
  run = clipweave("-o " + (folder / "none.avi").string() + " -s 7 -e 9 " + clip);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("is 00:00:06.000 long: its start 00:00:07.000 lies past its end"), std::string::npos)
      << run.errors;
  EXPECT_FALSE(std::filesystem::exists(folder / "none.avi"));
}

using Block = std::map<std::string, std::string>;

// Reads key=value lines into blocks, each closed by its "progress" line; an unclosed rest is
// a block too, so that the test sees it.
std::vector<Block> readProgress(const std::string& text) {
  // There is always a last block to fill, so blocks.back() is valid from the first line on.
  std::vector<Block> blocks(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
      ADD_FAILURE() << "not a key=value line: " << line;
      continue;
    }
    // The split is at the first equals sign, and a key repeated within a block keeps its last
    // value.
    blocks.back()[line.substr(0, equals)] = line.substr(equals + 1);
    // Closing a block opens the next: two reports ending in "continue" and "end" leave a third,
    // empty block, which is dropped after the loop.
    if (line.substr(0, equals) == "progress") blocks.emplace_back();
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

TEST(CommandLineConventions, ProgressReportsBlocksToAFileOrStandardOutput) {
  const auto folder = testing_media::scratch("cli_progress");
  const std::string output = (folder / "out.avi").string(), report = (folder / "progress.txt").string();
  for (const bool toStandardOutput : {false, true}) {
    SCOPED_TRACE(toStandardOutput ? "-progress -" : "-progress FILE");
    const Outcome run = clipweave("-q -y -progress " + (toStandardOutput ? std::string("-") : report) + " -o " + output +
                              " " + fourCuts());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const std::vector<Block> blocks = readProgress(toStandardOutput ? run.out : contentsOf(report));
    ASSERT_FALSE(blocks.empty());
    // Starting below zero lets the first block report a time of 0.
    long long lastTime = -1;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& block = blocks[i];
      for (const char* key : {"frame", "fps", "out_time_us", "out_time_ms", "out_time", "speed", "progress"})
        EXPECT_EQ(block.count(key), 1u) << key << " in block " << i;
      // Only the last block may say "end". A missing key makes at() throw, which also fails the
      // test.
      EXPECT_EQ(block.at("progress"), i + 1 == blocks.size() ? "end" : "continue") << "block " << i;
      EXPECT_EQ(block.at("speed").back(), 'x');
      const long long time = std::stoll(block.at("out_time_us"));
      // Equal times are allowed, since two reports may come without progress between them.
      EXPECT_GE(time, lastTime) << "block " << i;
      lastTime = time;
    }
    EXPECT_EQ(blocks.back().at("frame"), "225");
    EXPECT_EQ(blocks.back().at("out_time_us"), "9000000");
    EXPECT_EQ(blocks.back().at("out_time"), "00:00:09.000000");
  }
  // The folders "no" and "such" are not created here, so the report file cannot be opened.
  const Outcome refused = clipweave("-progress " + (folder / "no" / "such" / "p.txt").string() + " -o " + output + " " +
                                testing_media::path("tone.wav"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errors.find("cannot write the progress to"), std::string::npos) << refused.errors;
}

// The caller must make sure that four bytes follow the offset. They are copied because the offset
// may be unaligned, and are read in the host's byte order, which must be little-endian.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The writing application (ISFT in the INFO list); empty when the file names none.
std::string writingApplication(const std::string& file) {
  const std::size_t tag = file.find("ISFT");
  if (tag == std::string::npos) return "";
  // The tag is followed by a four-byte size and then the text, hence the 8. Reading stops at the
  // first NUL or at that size, so a terminator is not part of the name.
  return std::string(file.c_str() + tag + 8, ::strnlen(file.c_str() + tag + 8, le32(file, tag + 4)));
}

// The main header names its writer and carries the streams' data rates together: 160 x 120
// RGB24 pictures at 25 a second and 44,100 Hz 16-bit stereo, compressed or not.
TEST(CommandLineConventions, TheAviNamesItsWriterAndItsStreamsDataRate) {
  const auto folder = testing_media::scratch("cli_avi_header");
  const std::string plain = (folder / "plain.avi").string(), small = (folder / "small.avi").string();
  ASSERT_EQ(clipweave("-o " + plain + " " + fourCuts()).status, 0);
  ASSERT_EQ(clipweave("--compress -o " + small + " " + fourCuts()).status, 0);
  for (const std::string& name : {plain, small}) {
    SCOPED_TRACE(name);
    const std::string file = contentsOf(name);
    // Enough for the fixed offsets read below, the furthest ending at byte 40.
    ASSERT_GT(file.size(), 64u);
    // The RIFF and LIST headers take 12 bytes each, so avih starts at 24, its data at 32 and its
    // second field, the data rate, at 36.
    ASSERT_EQ(file.substr(24, 4), "avih");
    EXPECT_EQ(writingApplication(file), "Clipweave " CLIPWEAVE_VERSION);
    const std::uint32_t maxBytesPerSec = le32(file, 36);
    if (name == plain) {
      // Pictures take 57,600 x 25 = 1,440,000 bytes a second and sound 176,400, together
      // 1,616,400.
      EXPECT_EQ(maxBytesPerSec, 160u * 120 * 3 * 25 + 44100 * 4);
    } else {
      // MPEG-4 and ADPCM: about what the 9 s file holds a second, and more than its sound.
      EXPECT_GT(maxBytesPerSec, 44100u);
      EXPECT_NEAR(double(maxBytesPerSec), double(file.size()) / 9, double(file.size()) / 9 * 0.1);
    }
  }
}

}  // namespace
