// SPDX-License-Identifier: LGPL-2.1-or-later
// The standard combination of the end-to-end tests, and a message loop that runs a job to
// its end the way a caller's window would.
#pragma once
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Clipweave/Clipweave.h>

#include "decoded_media.h"
#include "fixture.h"
#include "test_media.h"
#include "graph_events.h"
#include "test_window.h"

namespace combination {

// 1-4 s of an H.264/AAC MP4, 0-2 s of a VP9/Opus WebM, 2-5 s of an MJPEG/PCM AVI and 0-1 s
// of an MPEG-TS: 75, 50, 75 and 25 frames at 25 fps.
inline std::vector<ClipweaveLib::InputFile> fourCuts() {
  using ClipweaveLib::InputFile;
  return {InputFile(testing_media::wpath("h264_aac.mp4"), 1, 4), InputFile(testing_media::wpath("vp9_opus.webm"), 0, 2),
          InputFile(testing_media::wpath("mjpeg_pcm.avi"), 2, 5), InputFile(testing_media::wpath("h264_aac.ts"), 0, 1)};
}
inline const int kFrames[] = {75, 50, 75, 25};

// The source frame that output frame k of the four cuts shows.
inline fixture::FrameId expectedFrame(int k) {
  if (k < 75) return {0, 25 + k};
  if (k < 125) return {1, k - 75};
  if (k < 200) return {2, 50 + k - 125};
  return {3, k - 200};
}

// The first `cuts` of the four cuts, `times` over.
inline std::vector<ClipweaveLib::InputFile> repeatedCuts(int times, std::size_t cuts = 4) {
  const std::vector<ClipweaveLib::InputFile> four = fourCuts();
  std::vector<ClipweaveLib::InputFile> files;
  for (int i = 0; i < times; ++i) files.insert(files.end(), four.begin(), four.begin() + std::ptrdiff_t(cuts));
  return files;
}

// The four cuts eight times over: 1,800 frames, 72 s.
inline std::vector<ClipweaveLib::InputFile> longProgramme() { return repeatedCuts(8); }

// Whether every frame of `media` is the one the repeated cuts show there, a repeat being
// `period` frames long; names the first that is not.
inline testing::AssertionResult framesRepeatTheCuts(const fixture::DecodedMedia& media, int period) {
  for (std::size_t k = 0; k < media.frames.size(); ++k) {
    const fixture::FrameId expected = expectedFrame(int(k % std::size_t(period)));
    const fixture::FrameId& got = media.frames[k];
    if (got.fileId != expected.fileId || got.frame != expected.frame)
      return testing::AssertionFailure() << "frame " << k << " is frame " << got.frame << " of file " << got.fileId
                                         << ", not frame " << expected.frame << " of file " << expected.fileId;
  }
  return testing::AssertionSuccess();
}

// Records every sample's file name and length; the grabber calls it on its streaming thread.
// A scribbling recorder then fills the buffer it was given with one byte, as a careless
// caller might.
class Recorder : public ClipweaveLib::IClipweaveCB {
 public:
  explicit Recorder(bool scribble = false) : m_scribble(scribble) {}
  long BufferCB(const std::wstring& file, double, BYTE* buffer, long length) override {
    if (m_scribble) std::memset(buffer, 0x5a, std::size_t(length));
    std::lock_guard guard(m_lock);
    m_files.push_back(file);
    m_lengths.insert(length);
    return 0;
  }
  // Every length a sample had.
  std::set<long> lengths() {
    std::lock_guard guard(m_lock);
    return m_lengths;
  }
  // Samples per file name, in the order the names came.
  std::vector<std::pair<std::wstring, int>> runs() {
    std::lock_guard guard(m_lock);
    std::vector<std::pair<std::wstring, int>> result;
    for (const std::wstring& f : m_files) {
      if (result.empty() || result.back().first != f) result.emplace_back(f, 0);
      ++result.back().second;
    }
    return result;
  }

 private:
  const bool m_scribble;
  std::mutex m_lock;
  std::vector<std::wstring> m_files;
  std::set<long> m_lengths;
};

struct Outcome {
  std::vector<long> codes;  // every event code the job drained
  int fileCompletedMessages = 0;
  bool ended = false;       // EC_COMPLETE, EC_USERABORT or EC_ERRORABORT came
};

// The compressor factories the dialog program uses: the ffdshow encoder by class id, the
// "Microsoft ADPCM" compressor by name.
inline IBaseFilterPtr videoCompressor() {
  IBaseFilterPtr filter;
  CLIPWEAVE_CHECK(filter.CreateInstance(CLSID_ffdshowVideoEncoder, nullptr, CLSCTX_ALL), "CLSID_ffdshowVideoEncoder");
  return filter;
}
inline IBaseFilterPtr audioCompressor() {
  return ClipweaveLib::findFilterByName(L"Microsoft ADPCM", CLSID_AudioCompressorCategory);
}

inline HWND messageWindow() { return test_window::messageOnly(); }

// Starts the job on a window of this thread and answers its messages until the graph ends
// or `limit` passes.
inline Outcome run(ClipweaveLib::Clipweave& job, std::chrono::seconds limit = std::chrono::seconds(120)) {
  static const UINT fileCompleted = RegisterWindowMessageW(L"UWM_FileCompleted_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
  CWnd window;
  window.Attach(messageWindow());
  job.startRendering(&window);
  Outcome outcome;
  outcome.ended = graph_events::answer(
      job, std::chrono::steady_clock::now() + limit, [&](long code) { outcome.codes.push_back(code); },
      [&](const MSG& msg) { outcome.fileCompletedMessages += msg.message == fileCompleted; });
  // Posted just before the end: take what is still queued.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == fileCompleted) ++outcome.fileCompletedMessages;
  job.cleanUp();
  DestroyWindow(window.Detach());
  return outcome;
}

inline int count(const std::vector<long>& codes, long code) {
  int n = 0;
  for (long c : codes) n += c == code;
  return n;
}

}  // namespace combination
