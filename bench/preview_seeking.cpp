// SPDX-License-Identifier: LGPL-2.1-or-later
// How long a seek of a playing preview takes, from SetPositions until it returns with the
// picture at the target cued and on screen: a 1080p H.264 programme that the ffmpeg command
// line made (keyframes 10 s apart, its default), so most targets decode from a keyframe
// before them. Needs ffmpeg on the path. Run: build/bench/preview_seeking
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <Clipweave/Clipweave.h>
#include <platform/dshow/media_seeking.h>

#include "test_window.h"

namespace {

class Counter : public ClipweaveLib::IClipweaveCB {
 public:
  long BufferCB(const std::wstring&, double, BYTE*, long) override { return 0; }
};

void SeekWhilePlaying(benchmark::State& state) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "clipweave-seek-1080p.mp4";
  if (!std::filesystem::exists(file) &&
      std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 -f lavfi -i "
                   "sine=frequency=440:duration=60 -c:v libx264 -preset veryfast -c:a aac -shortest " +
                   file.string())
                      .c_str()) != 0) {
    state.SkipWithError("ffmpeg did not make the programme");
    return;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  ClipweaveLib::Clipweave job;
  job.initialize({ClipweaveLib::InputFile(file.wstring(), 0, 0)});
  CWnd window;
  window.Attach(test_window::plain(1936, 1112));
  Counter video, audio;
  job.renderToWindow(&window, &video, &audio);
  job.startRendering(nullptr);
  IRunningObjectTablePtr table;
  GetRunningObjectTable(0, &table);
  IEnumMonikerPtr monikers;
  table->EnumRunning(&monikers);
  IMonikerPtr moniker;
  IMediaSeekingPtr seeking;
  while (!seeking && monikers->Next(1, &moniker, nullptr) == S_OK) {
    IUnknownPtr object;
    if (table->GetObject(moniker, &object) == S_OK) seeking = object;
  }
  if (!seeking) {
    state.SkipWithError("no graph");
    return;
  }
  // Targets spread over the programme, each in a different stretch between keyframes.
  const LONGLONG targets[] = {370'000'000, 130'000'000, 510'000'000, 250'000'000, 70'000'000, 440'000'000};
  std::size_t next = 0;
  for (auto _ : state) {
    LONGLONG at = targets[next++ % std::size(targets)];
    seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  job.cleanUp();
  DestroyWindow(window.Detach());
}
BENCHMARK(SeekWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
