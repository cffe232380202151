// SPDX-License-Identifier: LGPL-2.1-or-later
// clipweave: the command line front end. Drives one job with its own message loop.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Clipweave/Clipweave.h>
#include <platform/media/media_warning.h>

#include <platform/media/versions.h>

#include "failure.h"
#include "file_ends.h"
#include "options.h"
#include "overwrite.h"
#include "preview_module.h"
#include "progress.h"
#include "progress_report.h"
#include "signals.h"

namespace {

const UINT UWM_GraphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");
constexpr UINT WM_PROGRESS_TICK = WM_APP + 1;

std::string quoted(const std::wstring& name) { return "'" + toUtf8(name) + "'"; }

IBaseFilterPtr videoCompressor() {
  IBaseFilterPtr filter;
  CLIPWEAVE_CHECK(filter.CreateInstance(CLSID_ffdshowVideoEncoder, nullptr, CLSCTX_ALL), "CLSID_ffdshowVideoEncoder");
  return filter;
}

IBaseFilterPtr audioCompressor() {
  return ClipweaveLib::findFilterByName(L"Microsoft ADPCM", CLSID_AudioCompressorCategory);
}

// FFmpeg's name of the codec of the first file's first video stream; empty without one.
std::wstring firstVideoCodec(const std::vector<ClipweaveLib::InputFile>& files) {
  IMediaDetPtr detector;
  long streams = 0;
  if (files.empty() || FAILED(detector.CreateInstance(CLSID_MediaDet, nullptr, CLSCTX_ALL)) ||
      FAILED(detector->put_Filename(_bstr_t(files.front().filename))) || FAILED(detector->get_OutputStreams(&streams)))
    return {};
  for (long i = 0; i < streams; ++i) {
    GUID kind{};
    IMediaDetPicturePtr picture;
    BSTR codec = nullptr;
    if (FAILED(detector->put_CurrentStream(i)) || FAILED(detector->get_StreamType(&kind)) || kind != MEDIATYPE_Video ||
        FAILED(detector.QueryInterface(IID_IMediaDetPicture, picture)) || FAILED(picture->get_Codec(&codec)))
      continue;
    std::wstring name(codec, SysStringLen(codec));
    SysFreeString(codec);
    return name;
  }
  return {};
}

// How much of the programme a stopped run's file holds: its shortest stream, as the file says.
// The samples the callbacks saw run ahead of it by what the coders held when the stop came
// (seconds of pictures for MPEG-4's keyframe intervals coded side by side).
double heldSeconds(const std::wstring& output, double seen) {
  try {
    const ClipweaveLib::MediaFile file(ClipweaveLib::InputFile(output, 0, 0));
    std::int64_t shortest = -1;
    for (const ClipweaveLib::StreamInformation& stream : file.getStreamsInformation())
      if (shortest < 0 || stream.length < shortest) shortest = stream.length;
    if (shortest >= 0) return double(shortest) / 1e7;
  } catch (...) {
    // Not readable as media: what the callbacks saw is all there is to say.
  }
  return seen;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

HWND makeMessageWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &DefWindowProcW;
  windowClass.lpszClassName = L"clipweave";
  RegisterClassExW(&windowClass);
  return CreateWindowExW(0, L"clipweave", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

struct SinkRestorer {
  DebugSink previous;
  ~SinkRestorer() { setDebugSink(previous); }
};

// The source the render engine could not open, as its error log names it: "input 2 'b.avi':
// REASON [step ConnectFrontEnd]"; empty when the log names none.
std::string sourceThatFailed(const std::wstring& said, const std::vector<ClipweaveLib::InputFile>& files) {
  constexpr std::wstring_view kCannotOpen = L"The source cannot be opened: ", kFile = L"extra information = ";
  const std::size_t error = said.find(kCannotOpen), named = said.find(kFile, error);
  if (error == std::wstring::npos || named == std::wstring::npos) return {};
  const std::size_t nameAt = named + kFile.size();
  const std::wstring file = said.substr(nameAt, said.find(L'\n', nameAt) - nameAt);
  const std::size_t reasonAt = error + kCannotOpen.size() + file.size() + 2;
  if (said.compare(error + kCannotOpen.size(), file.size(), file) != 0 || reasonAt > said.size()) return {};
  const std::wstring reason = said.substr(reasonAt, said.find(L'\n', reasonAt) - reasonAt);
  std::size_t position = 0;
  while (position < files.size() && files[position].filename != file) ++position;
  return "input " + std::to_string(position + 1) + " " + quoted(file) + ": " + toUtf8(reason) +
         " [step ConnectFrontEnd]\n";
}

// The job itself, set up and run, while combine's sink keeps what the platform says.
bool runJob(const Options& options, std::wstring& reasons, std::mutex& reasonsLock);

// Runs the combination to its end; true when the graph completed.
bool combine(const Options& options) {
  // The platform says on the debugger output why a step failed or a run stopped: kept for
  // the error. Damaged or short input the run gets over is said at once, each thing once.
  std::wstring reasons;
  std::set<std::wstring> warned;
  std::mutex reasonsLock;
  const SinkRestorer restorer{setDebugSink([&](std::wstring_view text) {
    std::lock_guard guard(reasonsLock);
    if (!text.starts_with(media::kMediaWarning)) {
      reasons += text;
    } else if (warned.insert(std::wstring(text)).second) {
      std::fprintf(stderr, "warning: %s", toUtf8(text.substr(std::wstring_view(media::kMediaWarning).size())).c_str());
    }
  })};
  try {
    return runJob(options, reasons, reasonsLock);
  } catch (const std::exception&) {
    std::lock_guard guard(reasonsLock);
    if (const std::string named = sourceThatFailed(reasons, options.files); !named.empty()) throw std::runtime_error(named);
    throw;
  }
}

bool runJob(const Options& options, std::wstring& reasons, std::mutex& reasonsLock) {
  ClipweaveLib::Clipweave job;
  // Joining files of different sizes, rates and codecs is what the command line is for.
  job.acceptOtherFormats(true);
  job.setDiagnosticsFolder(fromUtf8(options.debugFolder));
  job.initialize(options.files);
  if (options.showXml) std::printf("%s", toUtf8(job.getXML()).c_str());
  if (job.getTimelineDuration() <= 0) throw std::runtime_error(kNothingToJoin);
  const double duration = double(job.getTimelineDuration()) / 1e7;

  SampleCounter video, audio;
  if (options.description.container == ClipweaveLib::OutputDescription::Container::AVI && !options.format.given()) {
    job.renderToAVI(options.output, options.compress ? &videoCompressor : nullptr,
                    options.compress ? &audioCompressor : nullptr, &video, &audio);
  } else {
    ClipweaveLib::OutputDescription description = options.description;
    // Copying keeps the first file's codec unless another is asked for.
    if (description.copy && options.format.videoCodec.empty() && firstVideoCodec(options.files) == L"hevc")
      description.video = ClipweaveLib::OutputDescription::Video::HEVC;
    job.renderToFile(options.output, description, &video, &audio);
    if (!options.quiet)
      for (const std::string& line : linesOf(toUtf8(job.getCopyReport()))) std::fprintf(stderr, "copy: %s\n", line.c_str());
  }
  // Asked only once the output is known not to be an input, before anything is written.
  if (std::string problem; !mayWrite(toUtf8(options.output), options.overwrite, problem))
    throw std::runtime_error(problem + "\n");

  {
    std::lock_guard guard(reasonsLock);
    reasons.clear();  // what set-up said; a run that fails says why anew
  }
  CWnd window;
  window.Attach(makeMessageWindow());
  job.startRendering(&window);

  // A ticker wakes the loop for the progress line and to notice an interrupt; it stops at
  // once when the run ends, not at its next tick.
  bool running = true;
  std::mutex tickerLock;
  std::condition_variable tickerStop;
  std::thread ticker([&] {
    std::unique_lock lock(tickerLock);
    while (!tickerStop.wait_for(lock, std::chrono::milliseconds(200), [&] { return !running; }))
      PostMessageW(window.m_hWnd, WM_PROGRESS_TICK, 0, 0);
  });
  Progress progress(duration, isatty(STDERR_FILENO) != 0);
  bool completed = false, ended = false;
  MSG msg;
  while (!ended && GetMessageW(&msg, nullptr, 0, 0)) {
    if (msg.message == UWM_GraphNotify) {
      std::vector<long> codes;
      job.onGraphNotify(codes, static_cast<unsigned int>(msg.wParam), static_cast<long>(msg.lParam));
      for (long code : codes) {
        if (code == EC_COMPLETE) completed = ended = true;
        if (code == EC_USERABORT || code == EC_ERRORABORT) completed = false, ended = true;
      }
    } else if (msg.message == WM_PROGRESS_TICK) {
      progress.show(std::max(video.lastTime(), audio.lastTime()), video.samples());
      if (stopSignal() != 0) {
        job.cancel();
        ended = true;
      }
    } else {
      DispatchMessageW(&msg);
    }
  }
  {
    std::lock_guard lock(tickerLock);
    running = false;
  }
  tickerStop.notify_all();
  ticker.join();
  progress.finish(completed ? duration : std::max(video.lastTime(), audio.lastTime()), video.samples());
  job.cleanUp();
  DestroyWindow(window.Detach());
  // A copy: what follows may inspect the output, which may say something too.
  const std::wstring said = [&] {
    std::lock_guard guard(reasonsLock);
    return reasons;
  }();
  // A stop finishes the file; a file that could not take its name is a failure all the same.
  const std::wstring::size_type unfinished = said.find(L"FileWriter: the file could not be finished");
  if (stopSignal() != 0 && unfinished != std::wstring::npos)
    throw std::runtime_error("the output could not be finished\n" +
                             toUtf8(said.substr(unfinished, said.find(L'\n', unfinished) - unfinished + 1)));
  if (stopSignal() != 0) {
    std::fprintf(stderr, "stopped: %s; %s holds the first %.2f s of %.2f s\n", signalName(stopSignal()),
                 toUtf8(options.output).c_str(), heldSeconds(options.output, std::max(video.lastTime(), audio.lastTime())),
                 duration);
    return false;
  }
  if (!completed)
    // The first filter to fail names the cause; those after it only pass it on.
  {
    char when[96];
    std::snprintf(when, sizeof when, "stopped at %.2f s of %.2f s: ", std::max(video.lastTime(), audio.lastTime()),
                  duration);
    throw std::runtime_error("output " + quoted(options.output) + " not written: the combination " + when +
                             toUtf8(said.substr(0, said.find(L'\n') + 1)));
  }
  return completed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  switch (parseOptions(argc, argv, options, problem)) {
    case ParseResult::Help:
      std::fputs(kUsage, stdout);
      std::fputs("\n", stdout);
      std::fputs(kOutputFormatUsage, stdout);
      return 0;
    case ParseResult::Version:
      std::printf("clipweave %s\n%s\n", CLIPWEAVE_VERSION, media::ffmpegVersions().c_str());
      return 0;
    case ParseResult::Bad:
      if (!problem.empty()) std::fprintf(stderr, "clipweave: %s\n", problem.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    case ParseResult::Ok:
      break;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#ifdef NDEBUG
  const bool whereToo = !options.debugFolder.empty();
#else
  const bool whereToo = true;  // a debug build says where errors arose
#endif
  if (const std::string problem = checkFiles(options); !problem.empty()) {
    std::fprintf(stderr, "clipweave: %s\n", problem.c_str());
    return 1;
  }
  ProgressReport report;
  if (!options.progress.empty() && !report.open(options.progress)) {
    std::fprintf(stderr, "clipweave: cannot write the progress to %s: %s\n", options.progress.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Progress::configure(options.quiet, report.isOpen() ? &report : nullptr);
  try {
    if (options.inspect) return inspect(options.files);
    takeEndsWithinFiles(options.files, options.quiet);
    if (options.preview) return runPreview(options, argc, argv, report.isOpen() ? &report : nullptr);
    // Only a file is finished on a signal; a preview or an inspection simply ends.
    catchStopSignals();
    return combine(options) ? 0 : 128 + stopSignal();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "clipweave: %s", describeFailure(error.what(), options, whereToo).c_str());
    return 1;
  } catch (const _com_error& error) {
    std::fprintf(stderr, "clipweave: %s\n", toUtf8(error.ErrorMessage()).c_str());
    return 1;
  }
}
