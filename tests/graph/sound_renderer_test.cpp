// SPDX-License-Identifier: LGPL-2.1-or-later
// The sound renderer in a graph of its own: an audio-only programme plays through SDL (its
// disk driver here) on the renderer's own clock, or, with no device, to the null output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <Clipweave/Clipweave.h>

#include "fixture.h"
#include "platform/timeline_builder.h"
#include "preview_support.h"
#include "test_media.h"

namespace {

using Steady = std::chrono::steady_clock;

// Plays a two-second tone through a render engine and a sound renderer and judges the result by
// completion, clock and elapsed time. Both tests choose the SDL driver through the environment
// before they call playTone, which builds the graph, runs it to its end and hands back these three
// results. The first test then reads the sound that the disk driver wrote; the second gathers the
// debug text of two plays and reports to its parent process through exit code and stderr.
struct Played {
  bool completed = false;
  bool clockIsTheRenderers = false;
  double wallSeconds = 0;
};

// Two seconds of tone.wav through the render engine straight into the sound renderer.
Played playTone() {
  preview_support::noBusToLaunch();
  timeline_builder::Builder b;
  EXPECT_EQ(b.timeline->SetDefaultFPS(25), S_OK);
  IAMTimelineObjPtr group = b.group(timeline_builder::audioType());
  // Times are in units of 100 ns, so 20'000'000 is two seconds, both on the timeline and in the
  // source.
  b.source(b.track(group), 0, 20'000'000, testing_media::wpath("tone.wav"), 0, 0, 20'000'000);
  IRenderEnginePtr engine;
  EXPECT_EQ(engine.CreateInstance(CLSID_RenderEngine), S_OK);
  EXPECT_EQ(engine->SetTimelineObject(b.timeline), S_OK);
  EXPECT_EQ(engine->ConnectFrontEnd(), S_OK);
  IGraphBuilderPtr graph;
  EXPECT_EQ(engine->GetFilterGraph(&graph), S_OK);
  IPinPtr output;
  EXPECT_EQ(engine->GetGroupOutputPin(0, &output), S_OK);
  IBaseFilterPtr renderer;
  EXPECT_EQ(renderer.CreateInstance(CLSID_DefaultDirectSoundRenderer), S_OK);
  EXPECT_EQ(graph->AddFilter(renderer, L"Audio Renderer"), S_OK);
  IPinPtr input;
  EXPECT_EQ(renderer->FindPin(L"Audio Input pin (rendered)", &input), S_OK);
  EXPECT_EQ(graph->Connect(output, input), S_OK);

  Played played;
  const Steady::time_point began = Steady::now();
  IMediaControlPtr control(graph);
  EXPECT_EQ(control->Run(), S_OK);
  // The clock is asked for after Run, because a graph left to choose its own clock does so when it
  // starts. If there is none, the test below gives false.
  IReferenceClockPtr clock;
  IMediaFilterPtr(graph)->GetSyncSource(&clock);
  played.clockIsTheRenderers = clock && clock == IReferenceClockPtr(renderer);
  IMediaEventExPtr events(graph);
  long code = 0;
  LONG_PTR first = 0, second = 0;
  // The 30 seconds are allowed for each event, not for the whole play. Other events are passed
  // over; a timeout ends the loop too, so that a stuck graph fails the test instead of hanging it.
  while (events->GetEvent(&code, &first, &second, 30'000) == S_OK)
    if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
  played.completed = code == EC_COMPLETE;
  played.wallSeconds = std::chrono::duration<double>(Steady::now() - began).count();
  control->Stop();
  engine->ScrapIt();
  return played;
}

TEST(SoundRenderer, PlaysAnAudioOnlyProgrammeOnItsOwnClock) {
  const auto folder = testing_media::scratch("sound_renderer");
  const auto file = folder / "played.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  const Played played = playTone();
  EXPECT_TRUE(played.completed);
  EXPECT_TRUE(played.clockIsTheRenderers) << "the graph's clock is the sound renderer's";
  // Only too fast a play fails here: less than 1.9 seconds would mean that the renderer did not
  // hold the sound to its clock.
  EXPECT_GT(played.wallSeconds, 2.0 * 0.95);

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> sound(bytes.size() / 2);
  std::memcpy(sound.data(), bytes.data(), sound.size() * 2);
  int toneBlocks = 0;
  // Here at counts stereo frames, two values each, hence the doubling. 441 frames at 44100 Hz are
  // 10 ms, so two seconds give 200 blocks; a last incomplete block is left out. The margin of 3
  // allows for blocks at the edges, while a tone played twice would give about 400.
  for (std::size_t at = 0; (at + 441) * 2 <= sound.size(); at += 441)
    toneBlocks += std::abs(fixture::toneFrequency(sound.data() + at * 2, 441, 2, 44100) - fixture::toneOf(2)) < 30;
  EXPECT_NEAR(toneBlocks, 200, 3) << "10 ms blocks of the tone: all of it, once";
}

// The notice comes once in a process, so the two plays run in a fresh process of their own
// (a death test in the "threadsafe" style starts this program again for this test alone),
// whatever ran before in this one.
TEST(SoundRenderer, WithoutADeviceItPlaysToTheNullOutputAtTheSamePaceAndSaysSoOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first play must take more than 1.9 and less than 3.1 seconds; the extra second leaves room
  // for starting up. The second play need only complete, and is there to show that the notice is
  // not repeated. The first condition that fails names the problem.
  EXPECT_EXIT(
      {
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        std::wstring said;
        std::mutex lock;
        const DebugSink previous = setDebugSink([&](std::wstring_view text) {
          // The sink may be called from the graph's own threads, so the text is added under a
          // lock.
          std::lock_guard guard(lock);
          said += text;
        });
        const Played first = playTone();
        const Played second = playTone();
        setDebugSink(previous);
        const std::wstring line = L"Sound renderer: no sound device";
        const std::size_t at = said.find(line);
        const char* problem = !first.completed || !second.completed ? "a play did not complete"
                              : first.wallSeconds <= 2.0 * 0.95     ? "faster than the system clock"
                              : first.wallSeconds >= 2.0 * 1.05 + 1 ? "slower than the system clock"
                              : at == std::wstring::npos            ? "no notice"
                              : said.find(line, at + 1) != std::wstring::npos ? "the notice came twice"
                                                                              : nullptr;
        if (problem != nullptr) {
          std::fprintf(stderr, "%s\n", problem);
          std::_Exit(1);
        }
        std::fprintf(stderr, "played twice, told once\n");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "played twice, told once");
}

}  // namespace
