// SPDX-License-Identifier: LGPL-2.1-or-later
// A short combination of a fuzzed file and a good one through the whole job: inspection,
// timeline, render engine, AVI output. Each cut is a fifth of a second, so a run is a handful
// of frames whatever lengths the fuzzed file claims.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <Clipweave/Clipweave.h>

#include "../tests/graph_events.h"
#include "../tests/test_window.h"
#include "fuzz_input.h"

namespace {

HWND messageWindow() { return test_window::messageOnly(); }

// Runs the job's graph to its end as a caller's window would; a run that never ends is a hang.
// True when the graph completed.
bool runToEnd(ClipweaveLib::Clipweave& job) {
  CWnd window;
  window.Attach(messageWindow());
  job.startRendering(&window);
  bool completed = false;
  const bool ended = graph_events::answer(job, std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                          [&](long code) { completed = completed || code == EC_COMPLETE; });
  fuzz_input::require(ended, "a run of a few frames ends");
  job.cleanUp();
  DestroyWindow(window.Detach());
  return completed;
}

// A good file with the same kinds of stream in the same order as `file`, which comes first and
// so makes the groups; empty when there is none or the file is refused at inspection.
std::string kindsOf(const std::wstring& file) {
  std::string kinds;
  const ClipweaveLib::MediaFile inspected(ClipweaveLib::InputFile(file, 0, 0));
  for (const ClipweaveLib::StreamInformation& stream : inspected.getStreamsInformation())
    kinds += stream.mediaType.majortype == MEDIATYPE_Video ? 'v' : 'a';
  return kinds;
}

std::wstring goodPartnerOf(const std::wstring& file) {
  static const std::vector<std::pair<std::string, std::wstring>> goods = [] {
    std::vector<std::pair<std::string, std::wstring>> found;
    for (const char* name : {"mjpeg_pcm.avi", "video_only.avi", "tone.wav", "two_audio.mkv"}) {
      const std::wstring path = fromUtf8(std::string(CLIPWEAVE_FUZZ_MEDIA "/") + name);
      found.emplace_back(kindsOf(path), path);
    }
    return found;
  }();
  std::string kinds;
  try {
    kinds = kindsOf(file);
  } catch (const std::runtime_error&) {
    return {};
  }
  for (const auto& [goodKinds, path] : goods)
    if (goodKinds == kinds) return path;
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring fuzzed = fromUtf8(fuzz_input::writeFile("input", data, size).string());
  const std::wstring output = fromUtf8((fuzz_input::workFolder() / "output.avi").string());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring good = goodPartnerOf(fuzzed);
  if (!good.empty()) {
    try {
      // The fuzzed file first: its streams, sizes and rates make the groups.
      ClipweaveLib::Clipweave job;
      job.acceptOtherFormats(true);
      job.initialize({ClipweaveLib::InputFile(fuzzed, 0, 0.2), ClipweaveLib::InputFile(good, 1, 1.2)});
      job.renderToAVI(output, nullptr, nullptr, nullptr, nullptr);
      if (runToEnd(job)) ++fuzz_input::wholeRuns();
    } catch (const std::runtime_error&) {
      // Refused with the library error: what a broken file should get.
    }
  }
  CoUninitialize();
  return 0;
}
