// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "combination.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;

// Counts samples, and throws from the one numbered `throwAt` (0: never).
class Counter : public ClipweaveLib::IClipweaveCB {
 public:
  explicit Counter(long throwAt = 0) : m_throwAt(throwAt) {}
  long BufferCB(const std::wstring&, double, BYTE*, long) override {
    if (++m_samples == m_throwAt) throw std::runtime_error("the caller's callback failed");
    return 0;
  }
  long samples() const { return m_samples; }

 private:
  const long m_throwAt;
  std::atomic<long> m_samples{0};
};

TEST(Faults, ACallbackThatThrowsAbortsTheRunInsteadOfTheProcess) {
  const std::string output = (testing_media::scratch("fault_callback") / "out.avi").string();
  Clipweave job;
  job.acceptOtherFormats(true);  // the four files differ in size, rate and codec
  job.initialize(combination::fourCuts());
  Counter video(10), audio;
  job.renderToAVI(fromUtf8(output), nullptr, nullptr, &video, &audio);
  const combination::Outcome outcome = combination::run(job);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_ERRORABORT), 1);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 0);
  EXPECT_GE(video.samples(), 10);
}

TEST(Faults, ASourceThatVanishesIsReportedNotHungOn) {
  const auto folder = testing_media::scratch("fault_vanish");
  const auto copy = folder / "clip.mp4";
  // Gone before the render method: the render engine names it and fails.
  {
    std::filesystem::copy_file(testing_media::path("h264_aac.mp4"), copy);
    Clipweave job;
    job.initialize({InputFile(fromUtf8(copy.string()), 0, 2)});
    std::filesystem::remove(copy);
    std::wstring reported;
    DebugSink previous = setDebugSink([&](std::wstring_view text) { reported += text; });
    std::string error;
    try {
      job.renderToAVI(fromUtf8((folder / "a.avi").string()), nullptr, nullptr, nullptr, nullptr);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    setDebugSink(previous);
    EXPECT_EQ(error.substr(0, error.find("file: ")),
              "msg: ConnectFrontEnd\nHRESULT: The system cannot find the file specified. (0x80070002)\n\n\n");
    EXPECT_NE(reported.find(fromUtf8(copy.string())), std::wstring::npos) << toUtf8(reported);
    job.cleanUp();
  }
  // Gone after it, before the graph runs: the run ends with an error abort.
  {
    std::filesystem::copy_file(testing_media::path("h264_aac.mp4"), copy);
    Clipweave job;
    job.initialize({InputFile(fromUtf8(copy.string()), 0, 2)});
    job.renderToAVI(fromUtf8((folder / "b.avi").string()), nullptr, nullptr, nullptr, nullptr);
    std::filesystem::remove(copy);
    const combination::Outcome outcome = combination::run(job);
    ASSERT_TRUE(outcome.ended);
    EXPECT_GE(combination::count(outcome.codes, EC_ERRORABORT), 1);
  }
}

// Stops a long run of many cuts, its pictures being made ahead, once `samples` video samples
// were seen, with cancel or with cleanUp, and checks the file is closed and no callback comes
// after cleanUp. `compress`: through both compressors, the video encoder's thread busy too.
// `written`: the least share of those samples the file must hold. `folder`: where the file
// goes, the scratch folder when empty.
void stopMidRun(bool withCancel, long samples, bool compress = false, double written = 0.5,
                const std::filesystem::path& folder = {}) {
  const std::string output = ((folder.empty() ? testing_media::scratch("fault_stop") : folder) / "out.avi").string();
  Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(combination::longProgramme());
  Counter video, audio;
  job.renderToAVI(fromUtf8(output), compress ? &combination::videoCompressor : nullptr,
                  compress ? &combination::audioCompressor : nullptr, &video, &audio);
  CWnd window;
  window.Attach(combination::messageWindow());
  job.startRendering(&window);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (video.samples() < samples && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(video.samples(), samples) << "the run never got that far";
  if (withCancel) job.cancel();
  job.cleanUp();
  const long seen = video.samples() + audio.samples();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(video.samples() + audio.samples(), seen) << "a callback ran after cleanUp";
  DestroyWindow(window.Detach());
  const fixture::DecodedMedia media = fixture::decodeMedia(output);
  EXPECT_EQ(media.videoCodec, compress ? "mpeg4" : "rawvideo");
  EXPECT_GE(long(media.frames.size()), long(double(samples) * written));
  EXPECT_LT(media.frames.size(), 8u * 225);
  // What was written before the stop is the programme's start, each frame once and in place.
  EXPECT_TRUE(combination::framesRepeatTheCuts(media, 225));
}

TEST(Faults, CancelOrCleanUpMidRunStopsPromptlyAndLeavesAClosedFile) {
  for (long samples : {0L, 1L, 40L, 300L}) {
    SCOPED_TRACE(samples);
    stopMidRun(true, samples);
    stopMidRun(false, samples);
  }
}

// On a RAM disk pictures are written later, from the file writer's own threads, still held
// by it when the stop comes: the file is as whole.
TEST(Faults, CancelOrCleanUpMidRunOnARamDiskLeavesAClosedFile) {
  const testing_media::RamScratch ram = testing_media::ramScratch("fault_stop");
  if (ram.folder.empty()) GTEST_SKIP() << "no RAM disk with room at /dev/shm";
  for (long samples : {1L, 40L, 300L}) {
    SCOPED_TRACE(samples);
    stopMidRun(true, samples, false, 0.5, ram.folder);
    stopMidRun(false, samples, false, 0.5, ram.folder);
  }
}

// The video encoder codes keyframe intervals side by side, so it takes pictures well ahead of
// those it has coded; a stop drops those, and only the programme's start need be there. At 700
// pictures several intervals are being coded at once.
TEST(Faults, CleanUpMidRunThroughTheCompressorsLeavesAClosedFile) {
  for (long samples : {1L, 120L, 700L}) {
    SCOPED_TRACE(samples);
    stopMidRun(false, samples, true, 0.0);
    stopMidRun(true, samples, true, 0.0);
  }
}

}  // namespace
