// SPDX-License-Identifier: LGPL-2.1-or-later
// Seeking a window preview through its graph: the positions and flags the graph takes and
// refuses, and, while it plays or pauses, the picture and the sound found at the new place
// (a plain window keeps what is presented, SDL's disk driver what is played).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <platform/dshow/media_seeking.h>
#include <platform/win32/presentation.h>

#include "combination.h"
#include "graph_events.h"
#include "preview_support.h"

namespace {

using ClipweaveLib::Clipweave;
using ClipweaveLib::InputFile;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr LONGLONG kSecond = 10'000'000, kFrame = 400'000;  // 25 fps

struct Shown {
  fixture::FrameId id;
  Steady::time_point at;
};

// A plain window that records the identity of every picture presented into it.
class SeekWindow {
 public:
  SeekWindow() {
    m_window.Attach(preview_support::plainWindow(320, 240));
    SetPresentListener(m_window.m_hWnd, [this](const RECT& area, const std::uint8_t* bgrx, int stride) {
      const int width = area.right - area.left, height = area.bottom - area.top;
      std::vector<std::uint8_t> bgr(std::size_t(width) * std::size_t(height) * 3);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          std::memcpy(&bgr[std::size_t((y * width + x) * 3)], bgrx + std::ptrdiff_t(y) * stride + x * 4, 3);
      const fixture::FrameId id = fixture::readFrameId(bgr.data(), width, height, width * 3, false);
      std::lock_guard guard(m_lock);
      m_shown.push_back({id, Steady::now()});
    });
  }
  ~SeekWindow() { DestroyWindow(m_window.Detach()); }
  CWnd* cwnd() { return &m_window; }
  std::size_t count() {
    std::lock_guard guard(m_lock);
    return m_shown.size();
  }
  std::vector<Shown> since(std::size_t first) {
    std::lock_guard guard(m_lock);
    return std::vector<Shown>(m_shown.begin() + std::ptrdiff_t(std::min(first, m_shown.size())), m_shown.end());
  }

 private:
  CWnd m_window;
  std::mutex m_lock;
  std::vector<Shown> m_shown;
};

// A job previewing `files` in a window, rendered and not yet started.
class SeekPreview : public testing::Test {
 protected:
  void SetUp() override {
    m_folder = testing_media::scratch("preview_seek");
    m_sound = m_folder / "played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", m_sound.c_str(), 1);
    preview_support::noBusToLaunch();
  }
  void TearDown() override { job.cleanUp(); }

  void render(const std::vector<InputFile>& files) {
    job.initialize(files);
    job.renderToWindow(window.cwnd(), &video, &audio);
    seeking = IMediaSeekingPtr(preview_support::registeredGraph());
    ASSERT_TRUE(seeking);
  }

  // Answers the graph's notifications until `done` or an ending event; false on an ending.
  template <class Done>
  bool pumpUntil(Done done, Steady::duration bound = 30s) {
    const Steady::time_point deadline = Steady::now() + bound;
    while (!done()) {
      if (Steady::now() >= deadline) return false;
      if (graph_events::answer(job, Steady::now() + 10ms, [&](long code) { codes.push_back(code); })) return false;
    }
    return true;
  }
  // Until the preview ends by itself.
  bool pumpToEnd(Steady::duration bound = 60s) {
    const bool ended = graph_events::answer(job, Steady::now() + bound, [&](long code) { codes.push_back(code); });
    return ended && combination::count(codes, EC_COMPLETE) == 1 && combination::count(codes, EC_ERRORABORT) == 0;
  }

  HRESULT seek(LONGLONG to, DWORD flags = AM_SEEKING_AbsolutePositioning) {
    return seeking->SetPositions(&to, flags, nullptr, AM_SEEKING_NoPositioning);
  }
  // The first picture of ours presented from `first` on.
  fixture::FrameId firstShown(std::size_t first) {
    fixture::FrameId id;
    pumpUntil([&] {
      for (const Shown& s : window.since(first))
        if (s.id.fileId >= 0) return id = s.id, true;
      return false;
    });
    return id;
  }

  std::vector<std::int16_t> played() const {
    std::ifstream in(m_sound, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  std::size_t playedFrames() const {
    std::error_code ignored;
    return std::size_t(std::filesystem::file_size(m_sound, ignored)) / 4;
  }
  // The tone of the first sound from sample frame `from` on (10 ms of it, 10 ms in); 0 if none.
  double firstToneFrom(std::size_t from) const {
    const std::vector<std::int16_t> sound = played();
    for (std::size_t at = from; (at + 882) * 2 <= sound.size(); ++at)
      if (std::abs(sound[at * 2]) > 500) return fixture::toneFrequency(sound.data() + (at + 441) * 2, 441, 2, 44100);
    return 0;
  }

  Clipweave job;
  SeekWindow window;
  combination::Recorder video, audio;
  IMediaSeekingPtr seeking;
  std::vector<long> codes;
  std::filesystem::path m_folder, m_sound;
};

// 0-6 s: the AVI (file 2), 6-11 s: the MP4 (file 0).
const std::vector<InputFile> kTwoFiles = {InputFile(testing_media::wpath("mjpeg_pcm.avi"), 0, 6),
                                          InputFile(testing_media::wpath("h264_aac.mp4"), 0, 5)};

struct Positioning {
  const char* name;
  LONGLONG from;  // set first, absolute
  LONGLONG current;
  DWORD currentFlags;
  LONGLONG stop;
  DWORD stopFlags;
  HRESULT result;
  LONGLONG reached;  // the current position afterwards
};
void PrintTo(const Positioning& p, std::ostream* out) { *out << p.name; }

class SeekingInterface : public SeekPreview, public testing::WithParamInterface<Positioning> {};

TEST_P(SeekingInterface, StoppedGraphTakesPositionsAndRefusesWhatItCannotDo) {
  render(kTwoFiles);
  const Positioning& p = GetParam();
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 11 * kSecond);
  ASSERT_EQ(seek(p.from), S_OK);
  LONGLONG current = p.current, stop = p.stop;
  EXPECT_EQ(seeking->SetPositions(&current, p.currentFlags, &stop, p.stopFlags), p.result);
  LONGLONG now = -1, end = -1;
  ASSERT_EQ(seeking->GetPositions(&now, &end), S_OK);
  EXPECT_EQ(now, p.reached);
  EXPECT_EQ(end, duration);
  if (SUCCEEDED(p.result) && (p.currentFlags & AM_SEEKING_ReturnTime) != 0) {
    EXPECT_EQ(current, p.reached);
  }
}

constexpr DWORD Abs = AM_SEEKING_AbsolutePositioning, Rel = AM_SEEKING_RelativePositioning,
                None = AM_SEEKING_NoPositioning, Ret = AM_SEEKING_ReturnTime;
INSTANTIATE_TEST_SUITE_P(
    , SeekingInterface,
    testing::Values(Positioning{"Absolute", 0, 8 * kSecond, Abs, 0, None, S_OK, 8 * kSecond},
                    Positioning{"AbsoluteToAFrameStart", 0, 8 * kSecond + 3 * kFrame, Abs | Ret, 0, None, S_OK,
                                8 * kSecond + 3 * kFrame},
                    Positioning{"RelativeForward", 2 * kSecond, 5 * kSecond, Rel | Ret, 0, None, S_OK, 7 * kSecond},
                    Positioning{"RelativeBack", 8 * kSecond, -60 * kSecond, Rel | Ret, 0, None, S_OK, 0},
                    Positioning{"BeforeTheStartClamped", 3 * kSecond, -1, Abs | Ret, 0, None, S_OK, 0},
                    Positioning{"BeyondTheEndClamped", 0, 99 * kSecond, Abs | Ret, 0, None, S_OK, 11 * kSecond},
                    Positioning{"NoPositioningLeavesIt", 4 * kSecond, 9 * kSecond, None, 0, None, S_OK, 4 * kSecond},
                    Positioning{"StopAtTheEndAccepted", 0, 1 * kSecond, Abs, 11 * kSecond, Abs, S_OK, 1 * kSecond},
                    Positioning{"StopElsewhereRefused", 5 * kSecond, 1 * kSecond, Abs, 3 * kSecond, Abs, E_NOTIMPL,
                                5 * kSecond},
                    Positioning{"IncrementalRefused", 5 * kSecond, 1 * kSecond, AM_SEEKING_IncrementalPositioning, 0,
                                None, E_INVALIDARG, 5 * kSecond}),
    [](const testing::TestParamInfo<Positioning>& info) { return std::string(info.param.name); });

TEST_F(SeekPreview, MissingPositionsAndAGraphWithoutSourcesAreRefused) {
  render(kTwoFiles);
  EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            E_POINTER);
  LONGLONG at = 0;
  EXPECT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_AbsolutePositioning),
            E_POINTER);
  EXPECT_EQ(seeking->GetCurrentPosition(nullptr), E_POINTER);
  DWORD capabilities = 0;
  ASSERT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities & (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos),
            DWORD(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos));

  IGraphBuilderPtr bare;
  ASSERT_EQ(bare.CreateInstance(CLSID_FilterGraph), S_OK);
  IMediaSeekingPtr nothing(bare);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->GetDuration(&at), E_NOTIMPL);
  EXPECT_EQ(nothing->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), E_NOTIMPL);
  ASSERT_EQ(nothing->GetCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities, 0u);
}

TEST_F(SeekPreview, PlayingForwardAndBackShowsTheFrameAtTheTargetAndPlaysTheSoundFromThere) {
  render(kTwoFiles);
  job.startRendering(window.cwnd());
  ASSERT_GE(firstShown(0).fileId, 0) << "the preview never showed a picture";

  struct Jump {
    LONGLONG to;
    int fileId, frame;  // the picture there
  };
  // 8.0 s is the MP4's frame 50; back to 1.2 s, the AVI's frame 30.
  for (const Jump jump : {Jump{8 * kSecond, 0, 50}, Jump{kSecond + 5 * kFrame, 2, 30}}) {
    const std::size_t pictures = window.count();
    ASSERT_EQ(seek(jump.to), S_OK);
    // What the device took before the stop may still be on its way to the file: a buffer.
    const std::size_t sound = playedFrames() + 2048;
    LONGLONG now = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_GE(now, jump.to);
    EXPECT_LT(now, jump.to + 2 * kSecond);
    // The graph cues at the new place before it runs on: the last picture shown by then is the
    // target's, and playing goes on from it.
    const std::vector<Shown> during = window.since(pictures);
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during.back().id.fileId, jump.fileId);
    EXPECT_EQ(during.back().id.frame, jump.frame);
    const fixture::FrameId next = firstShown(pictures + during.size());
    EXPECT_EQ(next.fileId, jump.fileId);
    EXPECT_GE(next.frame, jump.frame);
    EXPECT_LE(next.frame, jump.frame + 1) << "the frame at the target, or one just after it if it came late";
    ASSERT_TRUE(pumpUntil([&] { return playedFrames() > sound + 44100; }));
    EXPECT_NEAR(firstToneFrom(sound), fixture::toneOf(jump.fileId), 30) << "the sound from the new place";
  }
  EXPECT_EQ(combination::count(codes, EC_ERRORABORT), 0);
}

TEST_F(SeekPreview, PausedASeekShowsTheNewPictureAtOnceAndPlaysOnFromIt) {
  render(kTwoFiles);
  job.startRendering(window.cwnd());
  ASSERT_GE(firstShown(0).fileId, 0);
  IMediaControlPtr control(preview_support::registeredGraph());
  ASSERT_EQ(control->Pause(), S_OK);
  const std::size_t pictures = window.count();
  ASSERT_EQ(seek(9 * kSecond), S_OK);  // the MP4's frame 75
  const std::vector<Shown> atOnce = window.since(pictures);
  ASSERT_FALSE(atOnce.empty()) << "nothing shown when the seek returned";
  EXPECT_EQ(atOnce.back().id.fileId, 0);
  EXPECT_EQ(atOnce.back().id.frame, 75);
  LONGLONG now = 0;
  ASSERT_EQ(seeking->GetCurrentPosition(&now), S_OK);
  EXPECT_EQ(now, 9 * kSecond) << "paused, the position holds";

  // One frame on, as a player's step key does.
  ASSERT_EQ(seek(kFrame, AM_SEEKING_RelativePositioning), S_OK);
  EXPECT_EQ(window.since(pictures).back().id.frame, 76);

  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(pumpToEnd()) << "ends by itself after the seek";
}

// A variable-rate file holds a picture over a gap that its packet's duration does not tell:
// a seek into the gap shows that picture, not one before it, though pictures before the
// target that nothing refers to are left out of decoding there.
TEST_F(SeekPreview, PausedASeekIntoAGapShowsThePictureHeldThere) {
  TESTING_NEEDS("ffmpeg");
  // The MP4's frames 0-29 at 25 fps, then 0.2 s of nothing (Matroska still gives frame 29
  // 40 ms), then the rest; B-frames between references: frames 28 and 29 are B-frames that
  // nothing refers to.
  const std::string file = testing_media::madeWithFfmpeg(
      "gap.mkv", "-i " + testing_media::path("h264_aac.mp4") +
                     " -an -vf \"setpts='PTS+if(gte(N,30),0.2/TB,0)'\" -fps_mode passthrough -c:v libx264 -crf 12"
                     " -x264-params bframes=2:b-adapt=0:b-pyramid=none:keyint=250");
  render({InputFile(fromUtf8(file), 0, 0)});
  job.startRendering(window.cwnd());
  ASSERT_GE(firstShown(0).fileId, 0);
  IMediaControlPtr control(preview_support::registeredGraph());
  ASSERT_EQ(control->Pause(), S_OK);
  const std::size_t pictures = window.count();
  ASSERT_EQ(seek(32 * kFrame), S_OK);  // 1.28 s: frame 29 (1.16 s) is on screen until 1.4 s
  const std::vector<Shown> atOnce = window.since(pictures);
  ASSERT_FALSE(atOnce.empty()) << "nothing shown when the seek returned";
  EXPECT_EQ(atOnce.back().id.frame, 29);
}

// Seeks where the graph is busiest, each of which must end the run normally (no hang, no
// failure) and let the job clean up.
struct Awkward {
  const char* name;
  bool paused;
  std::vector<LONGLONG> seeks;  // one after another, at once
};
void PrintTo(const Awkward& a, std::ostream* out) { *out << a.name; }

class AwkwardSeeks : public SeekPreview, public testing::WithParamInterface<Awkward> {};

TEST_P(AwkwardSeeks, EndNormally) {
  // 1 s of the AVI's end, then 1 s of the MP4: a cut at 1 s.
  render({InputFile(testing_media::wpath("mjpeg_pcm.avi"), 5, 6), InputFile(testing_media::wpath("h264_aac.mp4"), 0, 1)});
  job.startRendering(window.cwnd());  // right after the start
  IMediaControlPtr control(preview_support::registeredGraph());
  if (GetParam().paused) {
    ASSERT_EQ(control->Pause(), S_OK);
  }
  for (LONGLONG to : GetParam().seeks) ASSERT_EQ(seek(to), S_OK);
  if (GetParam().paused) {
    ASSERT_EQ(control->Run(), S_OK);
  }
  EXPECT_TRUE(pumpToEnd());
}

INSTANTIATE_TEST_SUITE_P(
    , AwkwardSeeks,
    testing::Values(Awkward{"RightAfterStart", false, {kSecond / 2}},
                    Awkward{"OnTheCut", false, {kSecond}},
                    Awkward{"JustBeforeTheCut", false, {kSecond - kFrame}},
                    Awkward{"ToTheLastFrame", false, {2 * kSecond - kFrame}},
                    Awkward{"ToTheEnd", false, {2 * kSecond}},
                    Awkward{"ManyInARow", false, {0, kSecond, kSecond / 4, 2 * kSecond - kFrame, kSecond}},
                    Awkward{"PausedOnTheLastFrame", true, {2 * kSecond - kFrame}},
                    Awkward{"PausedOnTheCut", true, {kSecond, kSecond - kFrame}}),
    [](const testing::TestParamInfo<Awkward>& info) { return std::string(info.param.name); });

}  // namespace
