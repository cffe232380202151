// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line never loses a file: an earlier output stays whole until a finished one
// replaces it, and only with consent; a run that fails, is killed or stopped leaves nothing
// half written; diagnostic files appear only where asked for and never over anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "combination.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The command line started in `folder` with standard input from /dev/null and standard error
// into a file.
struct CliRun {
  pid_t pid = -1;
  fs::path errors;

  CliRun(const std::vector<std::string>& arguments, const fs::path& folder) : errors(testing_media::scratch("cli_safety_err") / "stderr") {
    std::vector<char*> argv{const_cast<char*>(CLIPWEAVE_CLI)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    EXPECT_EQ(posix_spawn(&pid, CLIPWEAVE_CLI, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The exit code, or 128 and the signal.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string stderrText() const { return bytesOf(errors); }
  // The size of the unfinished file the run writes into `folder`, -1 while it has none.
  long long writing(const fs::path& folder) const {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      const std::string target = fs::read_symlink(fd.path(), error).string();
      // The file has no name until finished: "FOLDER/#INODE (deleted)".
      if (target.rfind(folder.string() + "/", 0) != 0 || target.find(" (deleted)") == std::string::npos) continue;
      struct stat status{};
      // What is written, not the length the file is grown to ahead of its writes.
      if (::stat(fd.path().c_str(), &status) == 0) return std::min<long long>(status.st_size, status.st_blocks * 512LL);
    }
    return -1;
  }
};

int clipweave(const std::vector<std::string>& arguments, const fs::path& folder, std::string* errors = nullptr) {
  CliRun run(arguments, folder);
  const int code = run.wait();
  if (errors != nullptr) *errors = run.stderrText();
  return code;
}

// A file system of its own (root may mount one; elsewhere the test is skipped).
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

// The first half of a clip: its pictures and sound end half-way, which the run says and gets
// over, holding the last picture.
fs::path damagedCopy(const fs::path& folder) {
  const std::string whole = bytesOf(testing_media::path("mjpeg_pcm.avi"));
  const fs::path damaged = folder / "damaged.avi";
  testing_media::writeBytes(damaged, whole.substr(0, whole.size() / 2));
  return damaged;
}

// A clip whose header claims pictures far larger than its packets hold: no picture decodes,
// and the run that has it fails.
fs::path undecodableCopy(const fs::path& folder) {
  const fs::path undecodable = folder / "undecodable.avi";
  testing_media::writeLyingHeaderAvi(undecodable);
  return undecodable;
}

const std::string kEarlier = "an earlier file";

TEST(OutputSafety, AFailedRunLeavesTheEarlierOutputAndNoPartFile) {
  const fs::path folder = testing_media::scratch("cli_safety_failed");
  const std::string clip = testing_media::path("mjpeg_pcm.avi");
  fixture::FixtureSpec wide;  // wider than MPEG-4 codes
  wide.path = (folder / "wide.mkv").string(), wide.container = "matroska", wide.videoCodec = "ffv1";
  wide.width = 8200, wide.height = 16, wide.seconds = 0.2;
  fixture::writeFixture(wide);
  const std::string damaged = undecodableCopy(folder).string();
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a later input no picture of which decodes", {clip, damaged}},
      {"a refused compressor", {"--compress", wide.path}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path output = folder / "out.avi";
    testing_media::writeBytes(output, kEarlier);
    const std::set<std::string> before = namesIn(folder);
    std::vector<std::string> arguments{"-y", "-o", output.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::string errors;
    EXPECT_EQ(clipweave(arguments, folder, &errors), 1) << errors;
    EXPECT_EQ(bytesOf(output), kEarlier);
    EXPECT_EQ(namesIn(folder), before);
  }
}

TEST(OutputSafety, AFullDiskLeavesTheEarlierOutputAndNoPartFile) {
  SmallFileSystem disk("cli_safety_full", "size=3m");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system here";
  const fs::path output = disk.where / "out.avi";
  testing_media::writeBytes(output, kEarlier);
  std::string errors;
  EXPECT_EQ(clipweave({"-y", "-o", output.string(), testing_media::path("mjpeg_pcm.avi")}, disk.where, &errors), 1);
  EXPECT_NE(errors.find("There is not enough space on the disk."), std::string::npos) << errors;
  EXPECT_EQ(bytesOf(output), kEarlier);
  EXPECT_EQ(namesIn(disk.where), std::set<std::string>{"out.avi"});
}

// A long programme of its own, made once per process, long enough to stop part-way.
const fs::path& longInput() {
  static const fs::path input = [] {
    const fs::path folder = testing_media::scratch("cli_safety_long");
    fixture::FixtureSpec spec;
    spec.path = (folder / "long.mkv").string(), spec.container = "matroska", spec.videoCodec = "mpeg4";
    spec.audio = {{"pcm_s16le", 44100, 2}}, spec.width = 320, spec.height = 240, spec.seconds = 30;
    fixture::writeFixture(spec);
    return fs::path(spec.path);
  }();
  return input;
}

// Waits until the run has written `bytes` into `folder`; false when it ended first.
bool waitForBytes(const CliRun& run, const fs::path& folder, long long bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(run.pid, 0) != 0) return false;
    if (run.writing(folder) >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(OutputSafety, AKilledRunLeavesTheEarlierOutputAndNoPartFile) {
  const fs::path folder = testing_media::scratch("cli_safety_killed");
  const fs::path output = folder / "out.avi";
  testing_media::writeBytes(output, kEarlier);
  CliRun run({"-y", "-o", output.string(), longInput().string()}, folder);
  ASSERT_TRUE(waitForBytes(run, folder, 20 << 20)) << run.stderrText();
  ::kill(run.pid, SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);
  EXPECT_EQ(bytesOf(output), kEarlier);
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.avi"});
}

// What ffprobe reads from the header and what it decodes of the pictures.
std::string headerAndDecodedCounts(const fs::path& file) {
  const std::string command = "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_frames,nb_read_frames -of csv '" +
                              file.string() + "'";
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

// The RIFF chunks cover the file exactly, and what follows the last chunk is nothing.
void expectWholeRiff(const fs::path& file) {
  const std::string bytes = bytesOf(file);
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(at, bytes.size()) << "a tail past the file's chunks";
  EXPECT_NE(bytes.substr(bytes.size() - 64), std::string(64, '\0')) << "a tail of zeros";
}

// Each stopping signal finishes the file and gives it its name, wherever the run is.
TEST(OutputSafety, EveryStoppingSignalFinishesTheFile) {
  const fs::path folder = testing_media::scratch("cli_safety_signals");
  const fs::path whole = folder / "whole.avi";
  ASSERT_EQ(clipweave({"-o", whole.string(), longInput().string()}, folder), 0);
  const long long size = (long long)fs::file_size(whole);
  for (const int signal : {SIGTERM, SIGHUP}) {
    for (const int percent : {10, 50, 90}) {
      SCOPED_TRACE(std::to_string(signal) + " at " + std::to_string(percent) + "%");
      const fs::path output = folder / "stopped.avi";
      fs::remove(output);
      CliRun run({"-o", output.string(), longInput().string()}, folder);
      ASSERT_TRUE(waitForBytes(run, folder, size * percent / 100)) << run.stderrText();
      ::kill(run.pid, signal);
      EXPECT_EQ(run.wait(), 128 + signal);
      const std::string errors = run.stderrText();
      EXPECT_EQ(errors.rfind("stopped: ", 0), 0u) << errors;
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
      ASSERT_TRUE(fs::exists(output));
      const std::string counts = headerAndDecodedCounts(output);
      // stream,HEADER,DECODED on each line: the header counts every frame there is.
      std::istringstream lines(counts);
      int streams = 0;
      for (std::string line; std::getline(lines, line); ++streams) {
        const std::size_t first = line.find(','), second = line.find(',', first + 1);
        EXPECT_EQ(line.substr(first + 1, second - first - 1), line.substr(second + 1)) << counts;
      }
      EXPECT_EQ(streams, 1) << counts;
      expectWholeRiff(output);
      // Near the end the rest may all be on its way to the file when the signal comes.
      EXPECT_LE((long long)fs::file_size(output), size);
      EXPECT_EQ(namesIn(folder), (std::set<std::string>{"whole.avi", "stopped.avi"}));
    }
  }
}

// -y replaces in one step: a reader of the earlier file goes on reading all of it.
TEST(OutputSafety, ReplacingKeepsTheEarlierFileWholeForItsReaders) {
  const fs::path folder = testing_media::scratch("cli_safety_replace");
  const fs::path output = folder / "out.avi";
  ASSERT_EQ(clipweave({"-o", output.string(), "-e", "1", testing_media::path("mjpeg_pcm.avi")}, folder), 0);
  const std::string earlier = bytesOf(output);
  std::ifstream reader(output, std::ios::binary);
  ASSERT_EQ(clipweave({"-y", "-o", output.string(), testing_media::path("h264_aac.mp4")}, folder), 0);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(reader), {}) == earlier) << "the reader saw the file change";
  EXPECT_NE(bytesOf(output), earlier);
  EXPECT_FALSE(fixture::decodeMedia(output.string()).frames.empty());
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.avi"});
}

// A symbolic link is followed: the file it names is replaced where it is, the link stays.
TEST(OutputSafety, ASymbolicLinkOutputReplacesTheFileItNames) {
  const fs::path folder = testing_media::scratch("cli_safety_link");
  fs::create_directories(folder / "elsewhere");
  const fs::path victim = folder / "elsewhere" / "victim.avi", link = folder / "link.avi";
  testing_media::writeBytes(victim, kEarlier);
  fs::create_symlink("elsewhere/victim.avi", link);
  std::string errors;
  ASSERT_EQ(clipweave({"-y", "-o", link.string(), testing_media::path("mjpeg_pcm.avi")}, folder, &errors), 0)
      << errors;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fixture::decodeMedia(victim.string()).frames.size(), 150u);
  EXPECT_EQ(namesIn(folder / "elsewhere"), std::set<std::string>{"victim.avi"});
  // A link to nothing yet: the file is made where it leads.
  const fs::path dangling = folder / "dangling.avi";
  fs::create_symlink("elsewhere/new.avi", dangling);
  ASSERT_EQ(clipweave({"-y", "-o", dangling.string(), "-e", "1", testing_media::path("mjpeg_pcm.avi")}, folder), 0);
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(fixture::decodeMedia((folder / "elsewhere" / "new.avi").string()).frames.size(), 25u);
}

// Without -y an existing output is refused where no one can be asked, and -n refuses always.
TEST(OutputSafety, AnExistingOutputIsReplacedOnlyWithConsent) {
  const fs::path folder = testing_media::scratch("cli_safety_consent");
  const fs::path output = folder / "out.avi", link = folder / "link.avi";
  fs::create_symlink("nowhere.avi", link);
  const std::string clip = testing_media::path("mjpeg_pcm.avi");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {"no terminal", {"-o", output.string(), clip}, "exists; give -y to overwrite it"},
      {"-n", {"-n", "-o", output.string(), clip}, "not overwritten (-n)"},
      {"-y then -n", {"-y", "-n", "-o", output.string(), clip}, "not overwritten (-n)"},
      {"a link to nothing", {"-o", link.string(), clip}, "exists; give -y to overwrite it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_media::writeBytes(output, kEarlier);
    std::string errors;
    EXPECT_EQ(clipweave(c.arguments, folder, &errors), 1);
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    EXPECT_NE(errors.find("'" + c.arguments[c.arguments.size() - 2] + "'"), std::string::npos) << errors;
    EXPECT_EQ(bytesOf(output), kEarlier);
    EXPECT_FALSE(fs::exists(folder / "nowhere.avi"));
  }
}

// On a terminal the question is asked; only yes replaces the file.
TEST(OutputSafety, OnATerminalTheUserIsAsked) {
  if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
  const fs::path folder = testing_media::scratch("cli_safety_ask");
  const fs::path output = folder / "out.avi", transcript = folder / "transcript";
  for (const char* answer : {"n", "y"}) {
    SCOPED_TRACE(answer);
    testing_media::writeBytes(output, kEarlier);
    const std::string command = std::string("cd '") + folder.string() + "' && printf '" + answer +
                                "\\n' | script -qec \"" + CLIPWEAVE_CLI + " -o out.avi -e 1 " +
                                testing_media::path("mjpeg_pcm.avi") + "\" '" + transcript.string() + "' >/dev/null";
    std::system(command.c_str());
    EXPECT_NE(bytesOf(transcript).find("File 'out.avi' exists. Overwrite? [y/N]"), std::string::npos)
        << bytesOf(transcript);
    if (*answer == 'n')
      EXPECT_EQ(bytesOf(output), kEarlier);
    else
      EXPECT_EQ(fixture::decodeMedia(output.string()).frames.size(), 25u);
    fs::remove(transcript);
  }
}

// The command line writes no diagnostic file unless asked, so any directory will do.
TEST(OutputSafety, DiagnosticFilesOnlyWhereAskedFor) {
  const std::string clip = testing_media::path("mjpeg_pcm.avi");
  const fs::path outputs = testing_media::scratch("cli_safety_outputs");
  {
    SmallFileSystem readOnly("cli_safety_readonly", "size=1m");
    if (readOnly.mounted) {
      readOnly.readOnly();
      std::string errors;
      EXPECT_EQ(clipweave({"-o", (outputs / "a.avi").string(), "-e", "1", clip}, readOnly.where, &errors), 0)
          << errors;
      EXPECT_TRUE(namesIn(readOnly.where).empty());
    }
  }
  const fs::path here = testing_media::scratch("cli_safety_here"), debug = testing_media::scratch("cli_safety_debug");
  EXPECT_EQ(clipweave({"-o", "b.avi", "-e", "1", clip}, here), 0);
  EXPECT_EQ(namesIn(here), std::set<std::string>{"b.avi"});
  EXPECT_EQ(clipweave({"--debug-files", debug.string(), "-o", "c.avi", "-e", "1", clip}, here), 0);
  EXPECT_EQ(namesIn(here), (std::set<std::string>{"b.avi", "c.avi"}));
  EXPECT_EQ(namesIn(debug), std::set<std::string>{"debug.Clipweave.grf"});
}

// The graph file is never written over an input, nor through a link planted under its name.
TEST(OutputSafety, TheGraphFileNeverReplacesAnythingThere) {
  const fs::path folder = testing_media::scratch("cli_safety_grf");
  const fs::path input = folder / "debug.Clipweave.grf";
  fs::copy_file(testing_media::path("mjpeg_pcm.avi"), input);
  const std::string original = bytesOf(input);
  std::string errors;
  EXPECT_EQ(clipweave({"--debug-files", ".", "-o", "out.avi", "debug.Clipweave.grf"}, folder, &errors), 1);
  EXPECT_NE(errors.find("The output file is one of the input files"), std::string::npos) << errors;
  EXPECT_TRUE(bytesOf(input) == original) << "the input changed";
  EXPECT_FALSE(fs::exists(folder / "out.avi"));

  const fs::path debug = testing_media::scratch("cli_safety_grf_link"), victim = folder / "victim.txt";
  testing_media::writeBytes(victim, kEarlier);
  fs::create_symlink(victim, debug / "debug.Clipweave.grf");
  EXPECT_EQ(clipweave({"--debug-files", debug.string(), "-o", "out.avi", "-e", "1", testing_media::path("mjpeg_pcm.avi")},
                      folder, &errors),
            1);
  EXPECT_EQ(bytesOf(victim), kEarlier);
  EXPECT_FALSE(fs::exists(folder / "out.avi"));
}

}  // namespace

namespace {

// Every failure names its file and what went wrong in one line; where in the source it arose
// only with --debug-files.
TEST(OutputSafety, FailuresNameTheFileAndSayWhat) {
  const fs::path folder = testing_media::scratch("cli_safety_named");
  const std::string clip = testing_media::path("mjpeg_pcm.avi"), out = (folder / "out.avi").string();
  const fs::path fifo = folder / "pipe.avi";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string damaged = damagedCopy(folder).string();
  fixture::FixtureSpec wide;  // wider than MPEG-4 codes
  wide.path = (folder / "wide.mkv").string(), wide.container = "matroska", wide.videoCodec = "ffv1";
  wide.width = 8200, wide.height = 16, wide.seconds = 0.2;
  fixture::writeFixture(wide);
  const std::string tone = testing_media::madeWithFfmpeg("tone.m4a", "-f lavfi -i sine=duration=1 -c:a aac");
  const std::string undecodable = (folder / "lying.avi").string();  // no picture of it decodes
  testing_media::writeLyingHeaderAvi(undecodable);
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string says;
  } cases[] = {
      {{"--compress", "-o", out, wide.path}, 1, "too large for MPEG-4, which codes at most 8191 by 8191 pixels"},
      {{"-o", out, clip, fifo.string()}, 1, "input 2 '" + fifo.string() + "': a FIFO"},
      {{"-o", out, folder.string()}, 1, "input 1 '" + folder.string() + "': a folder"},
      {{"-o", out, "/dev/zero"}, 1, "input 1 '/dev/zero': a device"},
      {{"-o", out, clip, (folder / "gone.mp4").string()}, 1, "input 2 '" + (folder / "gone.mp4").string() + "': no such file"},
      {{"-o", (folder / "none" / "x.avi").string(), clip}, 1, "its folder '" + (folder / "none").string() + "' does not exist"},
      {{"-o", folder.string(), clip}, 1, "output '" + folder.string() + "': a folder"},
      {{"-o", clip, clip}, 1, "output '" + clip + "': The output file is one of the input files"},
      {{"-o", out, clip, damaged}, 0, "warning: " + damaged + ": pictures end at "},
      {{"-o", out, "-o", out, clip}, 2, "-o is given twice"},
      {{"-o", out, tone}, 1, "no input has pictures: clipweave joins files with a video stream [step invalid bitCount]"},
      {{"-o", out, undecodable}, 1, "input 1 '" + undecodable + "': The file format is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::string errors;
    EXPECT_EQ(clipweave(c.arguments, folder, &errors), c.code);
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    if (c.code == 1) {  // one line says it, after any warnings about the inputs
      std::istringstream lines(errors);
      int said = 0;
      for (std::string line; std::getline(lines, line);) said += line.rfind("warning: ", 0) != 0;
      EXPECT_EQ(said, 1) << errors;
    }
    EXPECT_EQ(errors.find("\nline: "), std::string::npos) << errors;
    if (c.code == 0)
      fs::remove(out);  // a damaged input is said, and the run gets over it
    else
      EXPECT_FALSE(fs::exists(out));
  }
  std::string errors;
  EXPECT_EQ(clipweave({"--debug-files", folder.string(), "-o", clip, clip}, folder, &errors), 1);
  EXPECT_NE(errors.find("\n  at source/"), std::string::npos) << errors;
}

}  // namespace

namespace {

// A second signal while the file is being finished ends at once: the earlier file stays, and
// the unfinished one goes with the process.
TEST(OutputSafety, ASecondSignalEndsAtOnceAndLeavesTheEarlierFile) {
  const fs::path folder = testing_media::scratch("cli_safety_second");
  const fs::path output = folder / "out.avi";
  testing_media::writeBytes(output, kEarlier);
  CliRun run({"-y", "-o", output.string(), longInput().string()}, folder);
  ASSERT_TRUE(waitForBytes(run, folder, 20 << 20)) << run.stderrText();
  ::kill(run.pid, SIGTERM);
  ::kill(run.pid, SIGHUP);
  // Two signals pending at once may be taken in either order; the second one decides.
  const int code = run.wait();
  EXPECT_TRUE(code == 128 + SIGHUP || code == 128 + SIGTERM) << code;
  EXPECT_EQ(bytesOf(output), kEarlier);
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.avi"});
}

}  // namespace
