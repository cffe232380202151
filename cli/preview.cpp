#include "preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <xcb/xproto.h>

#include <platform/qt/window_widget.h>

#include "progress.h"

namespace {

const UINT UWM_GraphNotify = RegisterWindowMessageW(L"UWM_GraphNotify_{BC3F8ED1-F4C3-4db5-BD5C-89DBD0F13B11}");

// Whether Qt can show a window here; Qt itself would abort without one. A local X display
// must have its socket.
bool haveDisplay(std::string& why) {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr) return true;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    why = "--preview needs a display, and DISPLAY is not set";
    return false;
  }
  if (display[0] == ':') {
    const std::string number = std::string(display + 1).substr(0, std::string(display + 1).find('.'));
    struct stat info;
    if (::stat(("/tmp/.X11-unix/X" + number).c_str(), &info) != 0) {
      why = "--preview needs a display, and there is no X server at DISPLAY=" + std::string(display);
      return false;
    }
  }
  return true;
}

// The window's client area: room for the largest picture in each display area, plus the
// areas' margins (8 left and right, 16 above and below; each area one pixel inside its cell).
QSize clientSize(const std::vector<ClipweaveLib::InputFile>& files) {
  int width = 0, height = 0, videos = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ClipweaveLib::MediaFile file(files[i]);
    int count = 0;
    for (int s = 0; s < file.getStreamCount(); ++s) {
      const ClipweaveLib::StreamInformation stream = file.getStreamInformation(s);
      if (!(stream.mediaType.majortype == MEDIATYPE_Video)) continue;
      ++count;
      width = std::max(width, stream.videoInformation.width);
      height = std::max(height, stream.videoInformation.height);
    }
    if (i == 0) videos = count;  // the first file's streams make the groups
  }
  const int rows = videos <= 2 ? 1 : 2;
  const int columns = std::max(videos / rows + (videos > 2 ? videos % 2 : 0), 1);
  return QSize(columns * (width + 1) + 16, rows * (height + 1) + 32);
}

// Space, Escape, q and closing the window, on the window's thread. On X a window may also be
// destroyed from outside (xdotool windowclose, a session tearing down) without a request to
// close; Qt sends no close event for that, and the preview would play on without its window.
class Keys final : public QObject, public QAbstractNativeEventFilter {
 public:
  std::function<void()> pause, stop;
  WId window = 0;  // the window's X id once it is shown

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || window == 0) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
        static_cast<const xcb_destroy_notify_event_t*>(message)->window == window)
      stop();
    return false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Space) pause();
      if (key == Qt::Key_Escape || key == Qt::Key_Q) stop();
      return key == Qt::Key_Space || key == Qt::Key_Escape || key == Qt::Key_Q;
    }
    if (event->type() == QEvent::Close) {
      stop();
      event->ignore();  // the window stays until the job is cleaned up
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// The running graph of this process's job, as graph tools find it: Pause and Run are not the
// job's to give.
IMediaControlPtr runningGraph() {
  IRunningObjectTablePtr table;
  if (FAILED(GetRunningObjectTable(0, &table))) return nullptr;
  IEnumMonikerPtr monikers;
  if (FAILED(table->EnumRunning(&monikers))) return nullptr;
  wchar_t pid[16];
  std::swprintf(pid, 16, L"pid %08x", unsigned(GetCurrentProcessId()));
  IMonikerPtr moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    LPOLESTR name = nullptr;
    moniker->GetDisplayName(nullptr, nullptr, &name);
    const bool ours = name != nullptr && std::wstring(name).find(pid) != std::wstring::npos;
    CoTaskMemFree(name);
    IUnknownPtr object;
    if (ours && table->GetObject(moniker, &object) == S_OK) return IMediaControlPtr(object);
  }
  return nullptr;
}

}  // namespace

int preview(const Options& options, int argc, char** argv) {
  std::string why;
  if (!haveDisplay(why)) {
    std::fprintf(stderr, "clipweave: %s\n", why.c_str());
    return 1;
  }
  QApplication application(argc, argv);
  ClipweaveLib::Clipweave job;
  job.acceptOtherFormats(true);
  job.initialize(options.files);
  if (options.showXml) std::printf("%s", toUtf8(job.getXML()).c_str());
  if (job.getTimelineDuration() <= 0) throw std::runtime_error(kNothingToJoin);
  const double duration = double(job.getTimelineDuration()) / 1e7;

  WindowWidget window;
  window.setWindowTitle("clipweave");
  window.setFixedSize(clientSize(options.files));
  SampleCounter video, audio;
  job.renderToWindow(window.cwnd(), &video, &audio);

  // The platform says on the debugger output why a run stopped; keep it for the error.
  std::wstring reasons;
  std::mutex reasonsLock;
  DebugSink previous = setDebugSink([&](std::wstring_view text) {
    std::lock_guard guard(reasonsLock);
    reasons += text;
  });
  bool completed = false, failed = false, stopped = false, paused = false;
  const IMediaControlPtr control = runningGraph();
  Keys keys;
  keys.pause = [&] {
    if (!control) return;
    paused = !paused;
    paused ? control->Pause() : control->Run();
  };
  keys.stop = [&] {
    if (completed || failed || stopped) return;
    stopped = true;
    job.cancel();
    application.exit(0);  // not quit(): it would ask the window to close first
  };
  window.installEventFilter(&keys);
  window.setMessageHandler([&](const MSG& message) {
    if (message.message != UWM_GraphNotify) return;
    std::vector<long> codes;
    job.onGraphNotify(codes, static_cast<unsigned int>(message.wParam), static_cast<long>(message.lParam));
    for (long code : codes) {
      if (code == EC_COMPLETE) completed = true;
      if (code == EC_USERABORT) stopped = true;
      if (code == EC_ERRORABORT) failed = true;
    }
    if (completed || stopped || failed) application.exit(0);  // not quit(): it would ask the window to close first
  });
  Progress progress(duration, isatty(STDERR_FILENO) != 0);
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { progress.show(std::max(video.lastTime(), audio.lastTime()), video.samples()); });
  ticker.start(200);

  window.show();
  if (application.platformName() == "xcb") {
    keys.window = window.winId();
    application.installNativeEventFilter(&keys);
  }
  job.startRendering(window.cwnd());
  application.exec();
  ticker.stop();
  progress.finish(completed ? duration : std::max(video.lastTime(), audio.lastTime()), video.samples());
  job.cleanUp();
  setDebugSink(previous);
  if (failed)
    throw std::runtime_error("the preview stopped before its end\n" + toUtf8(reasons.substr(0, reasons.find(L'\n') + 1)));
  if (!completed) std::fputs("stopped\n", stderr);
  return 0;
}
