// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile file names and places: names no one types, inputs that are not files or that change
// under the run, outputs where nothing can be written. Each gives a clear error or a correct
// result, never a hang, and leaves every file that was there before as it was.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>

#include <platform/media/media_warning.h>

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
  // 4,000 bytes in all, near the system's limit of 4,095 with room for the output's suffix:
  // folders of 200 bytes, as many as the scratch folder's own length leaves room for, then a
  // file name that fills the rest and still takes ".out.avi" within a name's 255 bytes.
  constexpr std::size_t kLength = 4000, kLongestName = 255 - std::string_view(".out.avi").size();
  fs::path deep = folder;
  if (deep.string().size() + 2 > kLength) GTEST_SKIP() << "the scratch folder alone is longer than " << kLength;
  while (kLength - deep.string().size() - 1 > kLongestName) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  const fs::path longest = deep / std::string(kLength - deep.string().size() - 1, 'f');
  ASSERT_EQ(longest.string().size(), kLength);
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

// Does something once, on the streaming thread, when the video sample numbered `at` has come
// through the callback: the run is then under way for certain, and not yet at its end.
class AfterSamples : public ClipweaveLib::IClipweaveCB {
 public:
  AfterSamples(int at, std::function<void()> action) : m_at(at), m_action(std::move(action)) {}
  long BufferCB(const std::wstring&, double, BYTE*, long) override {
    if (++m_samples == m_at) m_action();
    return 0;
  }
  int samples() const { return m_samples; }

 private:
  const int m_at;
  const std::function<void()> m_action;
  std::atomic<int> m_samples{0};
};

// The input changes or goes away while the run reads it: 6 s of the file twice over (300
// frames), changed once 40 frames have come through. The run ends. A run that fails leaves no
// output; one that completes leaves a whole AVI
// whose frames up to the change are the source's, and past it each frame is the one that
// belongs there, a blank or one held from before, never one from later. A file removed while it is
// read stays readable until closed, so nothing is lost; a file cut short ends where its data
// ends, and the run says so: it stops with an error, or completes with a warning that names
// the file.
TEST(HostilePaths, AnInputThatChangesOrVanishesMidRunEndsTheRun) {
  const fs::path folder = testing_media::scratch("hostile_changing");
  const fs::path input = folder / "in.avi", output = folder / "out.avi";
  enum class Change { Removed, Truncated, Overwritten };
  enum class Ends { Complete, ErrorAbortOrWarned, EitherWay };
  const struct {
    const char* what;
    Change change;
    Ends ends;
    bool whole;  // all 300 frames, each the source's
  } cases[] = {
      {"removed", Change::Removed, Ends::Complete, true},
      {"truncated to a third", Change::Truncated, Ends::ErrorAbortOrWarned, false},
      {"overwritten with other bytes", Change::Overwritten, Ends::EitherWay, false},
  };
  constexpr int kChangeAt = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(input);
    fs::remove(output);  // an earlier case's output would stay, rightly, where a run fails
    fs::copy_file(testing_media::path("mjpeg_pcm.avi"), input);
    Clipweave job;
    job.initialize({InputFile(fromUtf8(input.string()), 0, 6), InputFile(fromUtf8(input.string()), 0, 6)});
    AfterSamples changer(kChangeAt, [&] {
      if (c.change == Change::Removed) fs::remove(input);
      if (c.change == Change::Truncated) fs::resize_file(input, fs::file_size(input) / 3);
      if (c.change == Change::Overwritten) testing_media::writeBytes(input, std::string(fs::file_size(input), '\x5a'));
    });
    job.renderToAVI(fromUtf8(output.string()), nullptr, nullptr, &changer, nullptr);
    std::wstring said;
    std::mutex saidLock;
    const DebugSink previous = setDebugSink([&](std::wstring_view text) {
      std::lock_guard lock(saidLock);
      said += text;
    });
    const combination::Outcome outcome = combination::run(job);
    setDebugSink(previous);
    ASSERT_TRUE(outcome.ended) << "the run hung";
    ASSERT_GE(changer.samples(), kChangeAt) << "the run ended before the change";
    const int completes = combination::count(outcome.codes, EC_COMPLETE);
    const int aborts = combination::count(outcome.codes, EC_ERRORABORT);
    if (c.ends == Ends::Complete) {
      EXPECT_EQ(std::make_pair(completes, aborts), std::make_pair(1, 0));
    } else if (c.ends == Ends::ErrorAbortOrWarned && completes == 1) {
      EXPECT_NE(said.find(media::kMediaWarning + fromUtf8(input.string())), std::wstring::npos)
          << "a file cut short completed without a word";
    }
    EXPECT_EQ(completes + aborts, 1);
    if (aborts > 0) {
      EXPECT_FALSE(fs::exists(output)) << "a failed run left an output";
      continue;
    }

    fixture::DecodedMedia media;
    ASSERT_NO_THROW(media = fixture::decodeMedia(output.string())) << "the output is not a whole AVI";
    ASSERT_GE(media.frames.size(), std::size_t(kChangeAt));
    ASSERT_LE(media.frames.size(), 300u);
    if (c.whole) {
      EXPECT_EQ(media.frames.size(), 300u);
    }
    for (std::size_t k = 0; k < media.frames.size(); ++k) {
      const fixture::FrameId& got = media.frames[k];
      const int expected = int(k % 150);
      // Past the change a picture that cannot be read leaves a blank or the last one held. A
      // file overwritten in place while it is read may give a picture of old and new bytes,
      // whose colours then say little, but never one from later.
      const bool garbled = c.change == Change::Overwritten && got.fileId != -1;
      const bool fine = c.whole || k < std::size_t(kChangeAt)
                            ? got.fileId == 2 && got.frame == expected
                            : got.fileId == -1 || ((got.fileId == 2 || garbled) && got.frame <= expected);
      EXPECT_TRUE(fine) << "frame " << k << " is frame " << got.frame << " of file " << got.fileId;
    }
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
