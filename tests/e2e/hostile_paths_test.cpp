// Hostile file names and places: names no one types, inputs that are not files or that change
// under the run, outputs where nothing can be written. Each gives a clear error or a correct
// result, never a hang, and leaves every file that was there before as it was.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "combination.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;
namespace fs = std::filesystem;

struct Result {
  std::string error;  // the library error's text; empty when none was raised
  combination::Outcome outcome;
};

// Combines the files into `output`; a library error is caught and returned.
Result combine(const std::vector<InputFile>& inputs, const std::string& output) {
  Result result;
  Clipweave job;
  try {
    job.initialize(inputs);
    job.renderToAVI(fromUtf8(output), nullptr, nullptr, nullptr, nullptr);
    result.outcome = combination::run(job);
  } catch (const std::runtime_error& error) {
    result.error = error.what();
  }
  job.cleanUp();
  return result;
}

InputFile clip(const fs::path& path) { return InputFile(fromUtf8(path.string()), 0, 1); }

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HostilePaths, NamesNoOneTypesCombineLikeAnyOther) {
  const fs::path folder = testing_media::scratch("hostile_names");
  // 4,000 bytes in all: folders of 200 bytes each, as deep as it takes.
  fs::path deep = folder;
  while (deep.string().size() < 3700) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  const fs::path longest = deep / std::string(4000 - deep.string().size() - 1, 'f');
  ASSERT_EQ(longest.string().size(), 4000u);
  const fs::path names[] = {folder / "with spaces  and  more .avi", folder / "new\nline.avi",
                            folder / "not utf-8 \xff\xfe \xc3(.avi", folder / "-s 1 -e 2.avi",
                            folder / "quote\" apostrophe' back\\slash %s %n.avi", longest};
  for (const fs::path& name : names) {
    SCOPED_TRACE(name.string());
    fs::copy_file(testing_media::path("mjpeg_pcm.avi"), name);
    const fs::path output = name.string() + ".out.avi";
    const Result result = combine({clip(name)}, output.string());
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(combination::count(result.outcome.codes, EC_COMPLETE), 1);
    EXPECT_EQ(fixture::decodeMedia(output.string()).frames.size(), 25u);
  }
}

// Inputs that are not plain files are refused at inspection with the detector's step.
TEST(HostilePaths, PipesDevicesAndFoldersAreRefusedNotWaitedOn) {
  const fs::path folder = testing_media::scratch("hostile_inputs");
  const fs::path fifo = folder / "pipe.avi";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& input : {fifo, fs::path("/dev/null"), fs::path("/dev/zero"), folder}) {
    SCOPED_TRACE(input.string());
    const Result result = combine({clip(input)}, (folder / "out.avi").string());
    EXPECT_EQ(result.error.substr(0, result.error.find('\n')), "msg: put_Filename");
    EXPECT_FALSE(fs::exists(folder / "out.avi"));
  }
}

// The input changes or goes away while the run reads it: the run ends, one way or the other,
// and leaves a whole file or none.
TEST(HostilePaths, AnInputThatChangesOrVanishesMidRunEndsTheRun) {
  const fs::path folder = testing_media::scratch("hostile_changing");
  const fs::path input = folder / "in.avi", output = folder / "out.avi";
  enum class Change { Removed, Truncated, Overwritten };
  for (Change change : {Change::Removed, Change::Truncated, Change::Overwritten}) {
    SCOPED_TRACE(int(change));
    fs::remove(input);
    fs::copy_file(testing_media::path("mjpeg_pcm.avi"), input);
    Clipweave job;
    job.initialize({InputFile(fromUtf8(input.string()), 0, 6), InputFile(fromUtf8(input.string()), 0, 6)});
    job.renderToAVI(fromUtf8(output.string()), nullptr, nullptr, nullptr, nullptr);
    // Changed once the run is under way, from a thread of its own.
    std::thread changer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (change == Change::Removed) fs::remove(input);
      if (change == Change::Truncated) fs::resize_file(input, fs::file_size(input) / 3);
      if (change == Change::Overwritten) testing_media::writeBytes(input, std::string(fs::file_size(input), '\x5a'));
    });
    const combination::Outcome outcome = combination::run(job);
    changer.join();
    EXPECT_TRUE(outcome.ended) << "the run hung";
    // A run the change ended with an error leaves no output; one that got to its end, a whole AVI.
    if (combination::count(outcome.codes, EC_ERRORABORT) > 0)
      EXPECT_FALSE(fs::exists(output)) << "a failed run left an output";
    else
      EXPECT_NO_THROW(fixture::decodeMedia(output.string())) << "the output is not a whole AVI";
    fs::remove(output);
  }
}

// Outputs that cannot hold an AVI (it is written with seeks back to its headers): refused
// when the graph starts, without waiting for a reader, and the thing there is left alone.
TEST(HostilePaths, AnOutputThatIsAPipeOrAFolderIsRefusedNotWaitedOn) {
  const fs::path folder = testing_media::scratch("hostile_outputs");
  const fs::path fifo = folder / "out.fifo", inside = folder / "a folder";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(inside);
  for (const fs::path& output : {fifo, inside, folder / "no such folder" / "out.avi"}) {
    SCOPED_TRACE(output.string());
    const Result result = combine({clip(testing_media::path("mjpeg_pcm.avi"))}, output.string());
    EXPECT_EQ(result.error.substr(0, result.error.find('\n')), "msg: Run");
    EXPECT_EQ(combination::count(result.outcome.codes, EC_COMPLETE), 0);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(inside));
}

// A scratch file system of its own (root may mount one; elsewhere the test is skipped).
struct SmallFileSystem {
  fs::path where;
  bool mounted = false;
  SmallFileSystem(const std::string& name, const char* options) : where(testing_media::scratch(name)) {
    mounted = ::mount("none", where.c_str(), "tmpfs", 0, options) == 0;
  }
  void readOnly() { mounted = ::mount("none", where.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0 && mounted; }
  ~SmallFileSystem() {
    if (mounted) ::umount(where.c_str());
  }
};

TEST(HostilePaths, AFullDiskIsAnErrorNotASuccess) {
  // A device that is always full: writing fails from the first byte.
  {
    const Result result = combine({clip(testing_media::path("mjpeg_pcm.avi"))}, "/dev/full");
    EXPECT_TRUE(!result.error.empty() || combination::count(result.outcome.codes, EC_ERRORABORT) == 1)
        << "a failed write reported as success";
    EXPECT_EQ(combination::count(result.outcome.codes, EC_COMPLETE), 0);
  }
  // A file system that fills up part-way; the file already there keeps what it held.
  SmallFileSystem disk("hostile_full", "size=512k");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system here";
  testing_media::writeBytes(disk.where / "earlier.txt", "kept");
  const Result result = combine({clip(testing_media::path("mjpeg_pcm.avi"))}, (disk.where / "out.avi").string());
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(combination::count(result.outcome.codes, EC_ERRORABORT), 1);
  EXPECT_EQ(combination::count(result.outcome.codes, EC_COMPLETE), 0);
  EXPECT_EQ(contents(disk.where / "earlier.txt"), "kept");
}

TEST(HostilePaths, AReadOnlyFileSystemRefusesTheOutputAndKeepsWhatIsThere) {
  SmallFileSystem disk("hostile_readonly", "size=4m");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system here";
  testing_media::writeBytes(disk.where / "out.avi", "an earlier file");
  disk.readOnly();
  ASSERT_TRUE(disk.mounted);
  const Result result = combine({clip(testing_media::path("mjpeg_pcm.avi"))}, (disk.where / "out.avi").string());
  EXPECT_TRUE(!result.error.empty() || combination::count(result.outcome.codes, EC_ERRORABORT) == 1);
  EXPECT_EQ(combination::count(result.outcome.codes, EC_COMPLETE), 0);
  EXPECT_EQ(contents(disk.where / "out.avi"), "an earlier file");
}

}  // namespace
