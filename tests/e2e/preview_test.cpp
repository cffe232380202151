// SPDX-License-Identifier: LGPL-2.1-or-later
// The window preview end to end, headless: a plain window keeps what the renderers present,
// and SDL's disk driver writes what the sound renderer played to a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <platform/win32/presentation.h>

#include "combination.h"
#include "preview_support.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;
using Steady = std::chrono::steady_clock;

// One presented picture, as the window's listener heard it.
struct Shown {
  RECT destination;
  fixture::FrameId id;
  Steady::time_point at;
};

// A plain window of its own size that records every picture presented into it.
class PreviewWindow {
 public:
  PreviewWindow(int width, int height) {
    m_window.Attach(preview_support::plainWindow(width, height));
    SetPresentListener(m_window.m_hWnd, [this](const RECT& destination, const std::uint8_t* bgrx, int stride) {
      const int width = destination.right - destination.left, height = destination.bottom - destination.top;
      std::vector<std::uint8_t> bgr(std::size_t(width) * std::size_t(height) * 3);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          std::memcpy(&bgr[std::size_t((y * width + x) * 3)], bgrx + std::ptrdiff_t(y) * stride + x * 4, 3);
      const fixture::FrameId id = fixture::readFrameId(bgr.data(), width, height, width * 3, false);
      std::lock_guard guard(m_lock);
      m_shown.push_back({destination, id, Steady::now()});
    });
  }
  ~PreviewWindow() { DestroyWindow(m_window.Detach()); }
  CWnd* cwnd() { return &m_window; }
  std::vector<Shown> shown() {
    std::lock_guard guard(m_lock);
    return m_shown;
  }

 private:
  CWnd m_window;
  std::mutex m_lock;
  std::vector<Shown> m_shown;
};

struct Renderer {
  RECT destination{};
  int drawn = 0, dropped = 0, meanLateMs = 0, deviationMs = 0;
};

struct Outcome {
  std::vector<long> codes;
  bool ended = false;
  double wallSeconds = 0;            // from startRendering to the end
  Steady::time_point began;
  std::vector<Renderer> renderers;   // "Video Renderer" first, in the graph's name order
  bool audioRenderer = false;
};

using preview_support::registeredGraph;

// Runs the job in `window`, which is also its notification window, until the graph ends;
// reads the renderers' statistics before cleaning up.
Outcome play(Clipweave& job, PreviewWindow& window) {
  Outcome outcome;
  const Steady::time_point began = Steady::now();
  job.startRendering(window.cwnd());
  outcome.ended = graph_events::answer(job, began + std::chrono::seconds(120),
                                       [&](long code) { outcome.codes.push_back(code); });
  outcome.wallSeconds = std::chrono::duration<double>(Steady::now() - began).count();
  outcome.began = began;
  if (IGraphBuilderPtr graph = registeredGraph()) {
    IBaseFilterPtr filter;
    outcome.audioRenderer = graph->FindFilterByName(L"Audio Renderer", &filter) == S_OK;
    for (const wchar_t* name : {L"Video Renderer", L"Video Renderer 0001", L"Video Renderer 0002"}) {
      if (graph->FindFilterByName(name, &filter) != S_OK) continue;
      Renderer r;
      IVMRWindowlessControl9Ptr(filter)->GetVideoPosition(nullptr, &r.destination);
      IQualPropPtr quality(filter);
      quality->get_FramesDrawn(&r.drawn);
      quality->get_FramesDroppedInRenderer(&r.dropped);
      quality->get_AvgSyncOffset(&r.meanLateMs);
      quality->get_DevSyncOffset(&r.deviationMs);
      outcome.renderers.push_back(r);
    }
  }
  job.cleanUp();
  return outcome;
}

// What SDL's disk driver wrote: 16-bit stereo at 44,100 Hz.
std::vector<std::int16_t> played(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The first sample frame that is not silence.
std::size_t soundStart(const std::vector<std::int16_t>& samples) {
  for (std::size_t i = 0; i < samples.size(); i += 2)
    if (std::abs(samples[i]) > 500) return i / 2;
  return samples.size() / 2;
}

// The tone at sample frame `at`, over 10 ms.
double toneAt(const std::vector<std::int16_t>& samples, std::size_t at) {
  if ((at + 441) * 2 > samples.size()) return 0;
  return fixture::toneFrequency(samples.data() + at * 2, 441, 2, 44100);
}

class Preview : public testing::Test {
 protected:
  void SetUp() override {
    m_folder = testing_media::scratch("preview");
    m_sound = m_folder / "played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", m_sound.c_str(), 1);
    preview_support::noBusToLaunch();
  }
  std::filesystem::path m_folder, m_sound;
};

TEST_F(Preview, TwoFilesPlayInRealTimeWithEachPictureOnceInItsAreaAndEachToneInItsPlace) {
  TESTING_NEEDS("ffmpeg");
  // 1-3 s of the MP4, then 2-4 s of the AVI: 50 frames each at 25 fps, 4 s in all.
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("h264_aac.mp4"), 1, 3),
                  InputFile(testing_media::wpath("mjpeg_pcm.avi"), 2, 4)});
  PreviewWindow window(640, 480);
  combination::Recorder video, audio;
  job.renderToWindow(window.cwnd(), &video, &audio);
  const Outcome outcome = play(job, window);

  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(combination::count(outcome.codes, EC_ERRORABORT), 0);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_VideoFileComplete), 2);
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_AudioFileComplete), 2);
  ASSERT_EQ(outcome.renderers.size(), 1u);
  EXPECT_TRUE(outcome.audioRenderer);

  // The one area of a 640 x 480 window is (8, 16, 631, 463): the 160 x 120 picture at its
  // native size, centred across its top.
  const Renderer& renderer = outcome.renderers[0];
  EXPECT_EQ(CRect(renderer.destination), CRect(239, 16, 399, 136));
  const std::vector<Shown> shown = window.shown();
  int previous = -1;
  for (const Shown& s : shown) {
    EXPECT_EQ(CRect(s.destination), CRect(239, 16, 399, 136));
    ASSERT_GE(s.id.fileId, 0) << "an upright picture of ours";
    const int k = s.id.fileId == 0 ? s.id.frame - 25 : 50 + s.id.frame - 50;
    EXPECT_EQ(s.id.fileId, k < 50 ? 0 : 2);
    EXPECT_GT(k, previous) << "in order, each once";
    previous = k;
  }
  // Every frame was presented, or dropped because it came late (a loaded machine).
  EXPECT_EQ(int(shown.size()), renderer.drawn);
  EXPECT_EQ(renderer.drawn + renderer.dropped, 100);
  EXPECT_GE(renderer.drawn, 50);

  // Real time: never faster than the programme. The sound device sets the pace, and on a
  // loaded machine (or under a sanitizer) SDL's disk driver runs slower than real time; the
  // pictures follow it, which the sync figures below check.
  EXPECT_GT(outcome.wallSeconds, 4.0 * 0.95);
  EXPECT_LT(outcome.wallSeconds, 4.0 * 2 + 2.0);

  // The sound: the MP4's tone, then from 2 s on the AVI's, each in its place.
  const std::vector<std::int16_t> sound = played(m_sound);
  const std::size_t start = soundStart(sound);
  ASSERT_LT(start, sound.size() / 2);
  std::size_t change = start;
  while (change < sound.size() / 2 && std::abs(toneAt(sound, change) - fixture::toneOf(2)) > 30) change += 44;
  const double changeSeconds = double(change - start) / 44100;
  EXPECT_NEAR(toneAt(sound, start + 44100), fixture::toneOf(0), 30);
  EXPECT_NEAR(toneAt(sound, start + 3 * 44100), fixture::toneOf(2), 30);
  EXPECT_NEAR(changeSeconds, 2.0, 0.04) << "the sound's cut, against the picture's at 2 s";
  EXPECT_LT(std::abs(renderer.meanLateMs), 40) << "pictures presented on the sound's clock";
  if (!shown.empty())
    std::printf("first picture %.3f s after the start, last %.3f s\n",
                std::chrono::duration<double>(shown.front().at - outcome.began).count(),
                std::chrono::duration<double>(shown.back().at - outcome.began).count());
  std::printf("preview: wall %.3f s for 4.000 s (%+.1f %%); sound cut at %.4f s (%+.1f ms); pictures drawn %d, "
              "dropped %d, late by %d ms on average (deviation %d ms)\n",
              outcome.wallSeconds, 100 * (outcome.wallSeconds - 4) / 4, changeSeconds, 1000 * (changeSeconds - 2),
              renderer.drawn, renderer.dropped, renderer.meanLateMs, renderer.deviationMs);
}

// A file with `videos` video streams (the AVI's pictures, one second) and one sound stream.
std::wstring withVideoStreams(const std::filesystem::path& folder, int videos) {
  const std::filesystem::path file = folder / ("videos" + std::to_string(videos) + ".mkv");
  std::string maps;
  for (int i = 0; i < videos; ++i) maps += " -map 0:v";
  EXPECT_TRUE(testing_media::ffmpeg("-t 1 -i " + testing_media::path("mjpeg_pcm.avi") + maps + " -map 0:a -c copy " +
                                    file.string()));
  return fromUtf8(file.string());
}

TEST_F(Preview, EachVideoGroupGoesToItsOwnArea) {
  // A 640 x 480 window: one, two or three areas, each 160 x 120 picture atop its own.
  const std::vector<std::vector<CRect>> destinations = {
      {{239, 16, 399, 136}},
      {{83, 16, 243, 136}, {395, 16, 555, 136}},
      {{83, 16, 243, 136}, {395, 16, 555, 136}, {83, 240, 243, 360}}};
  for (int videos = 1; videos <= 3; ++videos) {
    Clipweave job;
    job.initialize({InputFile(withVideoStreams(m_folder, videos), 0, 0)});
    PreviewWindow window(640, 480);
    job.renderToWindow(window.cwnd(), nullptr, nullptr);
    // Every group has the programme's frames (a second and a little: the copy ends on a packet).
    const int frames = int((job.getTimelineDuration() * 25 + 9'999'999) / 10'000'000);
    const Outcome outcome = play(job, window);
    ASSERT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1) << videos << " videos";
    const std::vector<CRect>& expected = destinations[std::size_t(videos - 1)];
    ASSERT_EQ(outcome.renderers.size(), expected.size());
    std::vector<int> pictures(expected.size(), 0);
    for (const Shown& s : window.shown()) {
      const auto at = std::find(expected.begin(), expected.end(), CRect(s.destination));
      ASSERT_NE(at, expected.end()) << "a picture outside every area";
      EXPECT_EQ(s.id.fileId, 2) << "upright, and ours";
      ++pictures[std::size_t(at - expected.begin())];
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(CRect(outcome.renderers[i].destination), expected[i]);
      EXPECT_EQ(pictures[i], outcome.renderers[i].drawn) << "area " << i;
      EXPECT_EQ(outcome.renderers[i].drawn + outcome.renderers[i].dropped, frames) << "area " << i;
    }
  }
}

// The graph of a job that has selected its render method, as the running object table has it.
IMediaControlPtr controlOf() {
  IGraphBuilderPtr graph = registeredGraph();
  return IMediaControlPtr(graph);
}

TEST_F(Preview, PauseHoldsTheClockAndTheRenderersAndRunGoesOn) {
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 2)});
  PreviewWindow window(640, 480);
  job.renderToWindow(window.cwnd(), nullptr, nullptr);
  const IMediaControlPtr control = controlOf();
  std::thread pauser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    control->Pause();
    // A picture already on its way when Pause came may still land; then nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t before = window.shown().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(window.shown().size(), before) << "nothing presented while paused";
    control->Run();
  });
  const Outcome outcome = play(job, window);
  pauser.join();
  ASSERT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  ASSERT_EQ(outcome.renderers.size(), 1u);
  EXPECT_EQ(outcome.renderers[0].drawn + outcome.renderers[0].dropped, 50);
  EXPECT_LE(outcome.renderers[0].dropped, 10) << "the pause made nothing late (a second of them would be)";
  EXPECT_GT(outcome.wallSeconds, (2.0 + 1.0) * 0.95) << "the pause added its second";
  // All of the sound was played, none lost to the pause: 2 s of the tone around a silence.
  const std::vector<std::int16_t> sound = played(m_sound);
  int toneBlocks = 0;
  for (std::size_t at = 0; (at + 441) * 2 <= sound.size(); at += 441)
    toneBlocks += std::abs(toneAt(sound, at) - fixture::toneOf(2)) < 30;
  EXPECT_NEAR(toneBlocks, 200, 3) << "10 ms blocks of the tone";
}

TEST_F(Preview, AWindowDestroyedDuringTheRunEndsItWithUserAbort) {
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 3)});
  auto window = std::make_unique<PreviewWindow>(640, 480);
  CWnd notification;
  notification.Attach(combination::messageWindow());
  job.renderToWindow(window->cwnd(), nullptr, nullptr);
  job.startRendering(&notification);
  const auto shownBy = Steady::now() + std::chrono::seconds(30);
  while (window->shown().size() < 10 && Steady::now() < shownBy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(window->shown().size(), 10u);
  window.reset();  // the user closed it
  static const UINT graphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
  std::vector<long> codes;
  const auto deadline = Steady::now() + std::chrono::seconds(10);
  MSG msg;
  while (combination::count(codes, EC_USERABORT) == 0 && Steady::now() < deadline) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (msg.message == graphNotify) job.onGraphNotify(codes, unsigned(msg.wParam), long(msg.lParam));
  }
  EXPECT_EQ(combination::count(codes, EC_USERABORT), 1);
  EXPECT_EQ(combination::count(codes, EC_ERRORABORT), 0);
  job.cleanUp();
  DestroyWindow(notification.Detach());
}

// Holds the streaming thread up once, at one sample: what follows it comes late.
class Stall : public ClipweaveLib::IClipweaveCB {
 public:
  long BufferCB(const std::wstring&, double, BYTE*, long) override {
    if (++m_samples == 10) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return 0;
  }
  int samples() const { return m_samples.load(); }

 private:
  std::atomic<int> m_samples{0};
};

TEST_F(Preview, FramesThatComeLateAreDroppedAndTheRunCatchesUpWithEveryCountWhole) {
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 2)});
  PreviewWindow window(640, 480);
  Stall video;
  job.renderToWindow(window.cwnd(), &video, nullptr);
  const Outcome outcome = play(job, window);
  ASSERT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  ASSERT_EQ(outcome.renderers.size(), 1u);
  const Renderer& renderer = outcome.renderers[0];
  EXPECT_EQ(video.samples(), 50) << "every sample still reaches the callback";
  EXPECT_EQ(combination::count(outcome.codes, ClipweaveLib::EC_VideoFileComplete), 1) << "so the file's end is heard";
  EXPECT_EQ(renderer.drawn + renderer.dropped, 50);
  EXPECT_GE(renderer.dropped, 5) << "400 ms late: the frames of that time are dropped, not shown late";
  EXPECT_LT(outcome.wallSeconds, 2.0 * 2 + 2.0) << "the sound's clock went on; the pictures caught up";
  int previous = -1;
  for (const Shown& s : window.shown()) {
    EXPECT_GT(s.id.frame, previous) << "the pictures still in order";
    previous = s.id.frame;
  }
}

// With no sound device at all (a driver list that has none), the programme still plays to
// its end: the sound renderer is there and plays to nowhere, every picture is drawn or
// dropped, in order, and the run completes.
TEST_F(Preview, WithNoSoundDeviceAtAllTheProgrammePlaysToItsEnd) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 2)});
  PreviewWindow window(640, 480);
  job.renderToWindow(window.cwnd(), nullptr, nullptr);
  const Outcome outcome = play(job, window);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 1);
  EXPECT_EQ(combination::count(outcome.codes, EC_ERRORABORT), 0);
  EXPECT_TRUE(outcome.audioRenderer);
  ASSERT_EQ(outcome.renderers.size(), 1u);
  EXPECT_EQ(outcome.renderers[0].drawn + outcome.renderers[0].dropped, 50);
  ASSERT_FALSE(window.shown().empty());
  int previous = -1;
  for (const Shown& s : window.shown()) {
    EXPECT_GT(s.id.frame, previous) << "in order";
    previous = s.id.frame;
  }
  EXPECT_FALSE(std::filesystem::exists(m_sound)) << "the sound went to a device after all";
}

TEST_F(Preview, ASoundDeviceThatFailsDuringTheRunEndsItWithErrorAbortNotAHang) {
  setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);  // opens, then every write fails: the device is lost
  Clipweave job;
  job.initialize({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 4)});
  PreviewWindow window(640, 480);
  job.renderToWindow(window.cwnd(), nullptr, nullptr);
  const Outcome outcome = play(job, window);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(combination::count(outcome.codes, EC_ERRORABORT), 1);
  EXPECT_EQ(combination::count(outcome.codes, EC_COMPLETE), 0);
  EXPECT_LT(outcome.wallSeconds, 4.0 + 3.0) << "ended by the failure, not at the programme's end";
}

TEST_F(Preview, CleanUpAtAnyMomentReturnsPromptlyAndNothingIsShownOrPlayedAfterIt) {
  for (int stopAfterMs : {0, 30, 400}) {
    Clipweave job;
    job.initialize({InputFile(testing_media::wpath("h264_aac.mp4"), 0, 4)});
    PreviewWindow window(640, 480);
    job.renderToWindow(window.cwnd(), nullptr, nullptr);
    job.startRendering(window.cwnd());
    std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
    const Steady::time_point asked = Steady::now();
    job.cleanUp();
    const double seconds = std::chrono::duration<double>(Steady::now() - asked).count();
    EXPECT_LT(seconds, 2.0) << "after " << stopAfterMs << " ms";
    const std::size_t shown = window.shown().size();
    const std::uintmax_t sound = std::filesystem::exists(m_sound) ? std::filesystem::file_size(m_sound) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(window.shown().size(), shown) << "no picture after clean-up";
    EXPECT_EQ(std::filesystem::exists(m_sound) ? std::filesystem::file_size(m_sound) : 0, sound) << "no sound";
  }
}

}  // namespace
