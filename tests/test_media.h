// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the tests find their media, and small helpers to make more of it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <platform/win32/text.h>

namespace testing_media {

inline std::string path(const std::string& name) { return std::string(CLIPWEAVE_TEST_MEDIA) + "/" + name; }
inline std::wstring wpath(const std::string& name) { return fromUtf8(path(name)); }

// A scratch folder of the test process's own, emptied first: tests run in parallel
// processes, and two of them may ask for the same name.
inline std::filesystem::path scratch(const std::string& name) {
  const auto folder =
      std::filesystem::path(CLIPWEAVE_TEST_MEDIA) / "scratch" / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A scratch folder on the RAM disk, where the file writer writes through a mapping from a
// team of threads; removed with the object. Empty where the machine has no RAM disk with room.
struct RamScratch {
  std::filesystem::path folder;
  RamScratch() = default;
  RamScratch(RamScratch&& other) noexcept : folder(std::exchange(other.folder, {})) {}
  RamScratch& operator=(RamScratch&& other) noexcept {
    std::swap(folder, other.folder);
    return *this;
  }
  ~RamScratch() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};
inline RamScratch ramScratch(const std::string& name) {
  RamScratch scratch;
  struct statfs disk{};
  std::error_code error;
  const auto space = std::filesystem::space("/dev/shm", error);
  const bool roomy = !error && space.available >= (std::uintmax_t(1) << 30);
  if (::statfs("/dev/shm", &disk) != 0 || disk.f_type != TMPFS_MAGIC || !roomy) return scratch;
  scratch.folder = std::filesystem::path("/dev/shm") / ("clipweave-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(scratch.folder);
  std::filesystem::create_directories(scratch.folder);
  return scratch;
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// True when `program` is on the PATH.
inline bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the ffmpeg command line quietly; true when it succeeded.
inline bool ffmpeg(const std::string& arguments) {
  return std::system(("ffmpeg -nostdin -loglevel error -y " + arguments).c_str()) == 0;
}

// A file made once per test process with the ffmpeg command line: `arguments` then its path.
inline std::string madeWithFfmpeg(const std::string& name, const std::string& arguments) {
  static std::map<std::string, std::string> made;
  auto [at, fresh] = made.try_emplace(name);
  if (fresh) {
    at->second = (scratch("made_" + name) / name).string();
    EXPECT_TRUE(ffmpeg(arguments + " " + at->second)) << name;
  }
  return at->second;
}

// A small raw AVI whose headers claim pictures of 16000x16000 over 16x16 data: no picture of
// it decodes. Written to `path`.
inline void writeLyingHeaderAvi(const std::filesystem::path& path) {
  const std::string small = madeWithFfmpeg(
      "small.avi", "-f lavfi -i testsrc=size=16x16:rate=25:duration=1 -c:v rawvideo -pix_fmt bgr24");
  std::ifstream in(small, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int b = 0; b < 4; ++b) bytes[at + std::size_t(b)] = char((value >> (8 * b)) & 0xFF);
  };
  const std::size_t header = bytes.find("avih") + 8, format = bytes.find("strf") + 8;
  put(header + 32, 16000), put(header + 36, 16000), put(format + 4, 16000), put(format + 8, 16000);
  std::ofstream(path, std::ios::binary) << bytes;
}

// What ffprobe says of a file's first video stream: the frames its header counts and those
// it can read; -1 where it says nothing (not an AVI it can read).
struct VideoFrames {
  long counted = -1, read = -1;
};
inline VideoFrames videoFrames(const std::string& file) {
  VideoFrames frames;
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_frames,nb_read_frames -of csv=p=0 '" + file + "' 2>/dev/null";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%ld,%ld", &frames.counted, &frames.read) != 2) frames = {};
    ::pclose(pipe);
  }
  return frames;
}

}  // namespace testing_media

// Skips the test, saying why, when a program it runs (ffmpeg, ffprobe) is not installed.
#define TESTING_NEEDS(program) \
  if (!testing_media::onPath(program)) GTEST_SKIP() << (program) << " is not installed (./setup installs it)"
