// SPDX-License-Identifier: LGPL-2.1-or-later
// Long and large runs: a thousand jobs stopped at random moments in one process, an AVI past
// 4 GiB and a two-hour programme. Label "heavy": CI runs them once, in the plain build.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "combination.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

class Counter : public ClipweaveLib::IClipweaveCB {
 public:
  long BufferCB(const std::wstring&, double, BYTE*, long) override { return ++m_samples, 0; }
  long samples() const { return m_samples; }

 private:
  std::atomic<long> m_samples{0};
};

long residentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long openDescriptors() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own
}

// A folder on the RAM disk when it has `bytes` free, else in the scratch area when that has;
// empty when neither has. Removed when the test ends.
struct BigFolder {
  std::filesystem::path path;
  explicit BigFolder(std::uintmax_t bytes, const std::string& name) {
    const auto room = [](const std::filesystem::path& p) {
      std::error_code error;
      const auto space = std::filesystem::space(p, error);
      return error ? std::uintmax_t(0) : space.available;
    };
    if (room("/dev/shm") > bytes)
      path = std::filesystem::path("/dev/shm") / (name + "-" + std::to_string(::getpid()));
    else if (room(CLIPWEAVE_TEST_MEDIA) > bytes)
      path = testing_media::scratch(name);
    if (!path.empty()) std::filesystem::create_directories(path);
  }
  ~BigFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}
std::string ffprobe(const std::string& arguments) { return commandOutput("ffprobe -v error " + arguments); }

// The sound's length in samples, as ffmpeg decodes it from the first byte to the last.
long long decodedSamples(const std::string& file) {
  const std::string bytes = commandOutput("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -f s16le -ac 2 - | wc -c");
  return bytes.empty() ? -1 : std::stoll(bytes) / 4;
}

// Initialize, render and start, and stop with cancel or cleanUp at a random moment (or run to
// the end), a thousand times in one process: memory and open descriptors stay flat.
TEST(Soak, AThousandJobsStoppedAtRandomMoments) {
  const std::string output = (testing_media::scratch("soak") / "out.avi").string();
  static const UINT graphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
  std::mt19937 random(20261221);
  CWnd window;
  window.Attach(combination::messageWindow());
  const long firstKiB = residentKiB(), firstDescriptors = openDescriptors();
  long startKiB = 0, startDescriptors = 0;
  constexpr int kCycles = 1000, kWarmUp = 50;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    if (cycle == kWarmUp) startKiB = residentKiB(), startDescriptors = openDescriptors();
    const int moment = int(random() % 6);
    const long samples = long(random() % 30);
    Clipweave job;
    Counter video, audio;
    job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 1)});
    if (moment >= 1) job.renderToAVI(fromUtf8(output), nullptr, nullptr, &video, &audio);
    if (moment >= 2) {
      job.startRendering(&window);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool ended = false;
      while (!ended && (moment == 5 || video.samples() < samples) && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          std::this_thread::yield();
          continue;
        }
        if (msg.message != graphNotify) continue;
        std::vector<long> codes;
        job.onGraphNotify(codes, unsigned(msg.wParam), long(msg.lParam));
        for (long code : codes) ended = ended || code == EC_COMPLETE || code == EC_ERRORABORT;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "cycle " << cycle << " hung";
    }
    if (moment == 2 || moment == 3) job.cancel();
    job.cleanUp();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  DestroyWindow(window.Detach());
  const long endKiB = residentKiB(), endDescriptors = openDescriptors();
  // Measured against the state after a warm-up: the first jobs load codecs and fill pools.
  std::printf("soak: resident %ld KiB before the first job, %ld KiB after %d, %ld KiB after %d; descriptors %ld, %ld, %ld\n",
              firstKiB, startKiB, kWarmUp, endKiB, kCycles, firstDescriptors, startDescriptors, endDescriptors);
  RecordProperty("resident_kib_start", int(startKiB));
  RecordProperty("resident_kib_end", int(endKiB));
  RecordProperty("descriptors_start", int(startDescriptors));
  RecordProperty("descriptors_end", int(endDescriptors));
  EXPECT_EQ(endDescriptors, startDescriptors);
  EXPECT_LT(endKiB - startKiB, 16 * 1024) << "memory grows with the number of jobs";
}

// About five minutes of 640x360 uncompressed: 4.3 GB in several RIFF lists, which ffprobe and
// ffmpeg read to the last frame through the OpenDML index.
TEST(LargeOutput, AnAviPastFourGiBReadsWhole) {
  TESTING_NEEDS("ffmpeg");
  TESTING_NEEDS("ffprobe");
  constexpr long kFrames = 6250;  // 250 s: 691,200 bytes a frame, past 2^32 bytes in all
  const BigFolder folder(std::uintmax_t(5) << 30, "clipweave-4gib");
  if (folder.path.empty()) GTEST_SKIP() << "needs 5 GB free on /dev/shm or beside the test media";
  const std::string input = (folder.path / "in.avi").string(), output = (folder.path / "out.avi").string();
  ASSERT_TRUE(testing_media::ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440 -t 10 "
                                    "-c:v mpeg4 -q:v 8 -c:a pcm_s16le '" + input + "'"));
  std::vector<InputFile> cuts(kFrames / 250, InputFile(fromUtf8(input), 0, 10));
  Clipweave job;
  job.initialize(cuts);
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, nullptr, nullptr);
  const combination::Outcome outcome = combination::run(job, std::chrono::seconds(1200));
  ASSERT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_GT(std::filesystem::file_size(output), std::uintmax_t(1) << 32);
  EXPECT_EQ(ffprobe("-count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 '" +
                    output + "'"),
            std::to_string(kFrames) + "\n");
  // ffmpeg decodes every frame and every sample to the end.
  EXPECT_EQ(ffprobe("-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" + output +
                    "'"),
            std::to_string(kFrames) + "\n");
  EXPECT_EQ(decodedSamples(output), kFrames / 25 * 44100);
}

// Two hours of small pictures: after 180,000 frames sound and pictures still end within one
// frame period of each other.
TEST(LargeOutput, ATwoHourProgrammeEndsInStep) {
  TESTING_NEEDS("ffmpeg");
  TESTING_NEEDS("ffprobe");
  const BigFolder folder(std::uintmax_t(2) << 30, "clipweave-2h");
  if (folder.path.empty()) GTEST_SKIP() << "needs 2 GB free on /dev/shm or beside the test media";
  const std::string input = (folder.path / "in.mkv").string(), output = (folder.path / "out.avi").string();
  ASSERT_TRUE(testing_media::ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                                    "-t 60 -c:v mpeg4 -c:a flac '" + input + "'"));
  std::vector<InputFile> cuts(120, InputFile(fromUtf8(input), 0, 60));
  Clipweave job;
  job.initialize(cuts);
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, nullptr, nullptr);
  const combination::Outcome outcome = combination::run(job, std::chrono::seconds(1800));
  ASSERT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  const long frames = std::stol(ffprobe("-count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
                                        "-of csv=p=0 '" + output + "'"));
  const long long samples = decodedSamples(output);
  EXPECT_EQ(frames, 180'000);
  EXPECT_NEAR(double(frames) / 25, double(samples) / 44100, 1.0 / 25);
}

}  // namespace
