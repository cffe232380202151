// SPDX-License-Identifier: LGPL-2.1-or-later
#include "preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QXmlStreamReader>
#include <xcb/xproto.h>

#include <Clipweave/DisplayAreas.h>
#include <VMR/VMR.h>
#include <platform/dshow/media_seeking.h>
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
// Where that exceeds `room`, the pictures shrink, keeping their proportions, until it fits.
QSize clientSize(const std::vector<ClipweaveLib::InputFile>& files, QSize room) {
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
  const int marginsWidth = columns + 16, marginsHeight = rows + 32;
  int pictureWidth = columns * width, pictureHeight = rows * height;
  const int roomWidth = room.width() - marginsWidth, roomHeight = room.height() - marginsHeight;
  if (pictureWidth > 0 && pictureHeight > 0 && roomWidth > 0 && roomHeight > 0 &&
      (pictureWidth > roomWidth || pictureHeight > roomHeight)) {
    const double scale = std::min(double(roomWidth) / pictureWidth, double(roomHeight) / pictureHeight);
    pictureWidth = int(pictureWidth * scale);
    pictureHeight = int(pictureHeight * scale);
  }
  return QSize(pictureWidth + marginsWidth, pictureHeight + marginsHeight);
}

// The video renderers of the graph, in the order of their groups (the graph numbers a name
// given twice).
std::vector<IBaseFilterPtr> videoRenderers(IGraphBuilder* graph) {
  std::vector<IBaseFilterPtr> renderers;
  for (int n = 0;; ++n) {
    wchar_t name[32];
    std::swprintf(name, 32, n == 0 ? L"Video Renderer" : L"Video Renderer %04d", n);
    IBaseFilterPtr renderer;
    if (graph == nullptr || graph->FindFilterByName(name, &renderer) != S_OK) return renderers;
    renderers.push_back(renderer);
  }
}

// The length of one frame of the programme, from the video renderer's picture type.
REFERENCE_TIME framePeriod(IBaseFilter* renderer) {
  IPinPtr input;
  AM_MEDIA_TYPE type{};
  if (renderer == nullptr || FAILED(renderer->FindPin(L"VMR Input0", &input)) ||
      FAILED(input->ConnectionMediaType(&type)))
    return 0;
  REFERENCE_TIME period = 0;
  if (type.formattype == FORMAT_VideoInfo && type.pbFormat != nullptr)
    period = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
  FreeMediaType(type);
  return period;
}

// "00:01:05"
std::string clock(REFERENCE_TIME t) {
  const long long seconds = std::max<long long>(0, t / 10'000'000);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// Where each input file lies on the timeline: its name, from the first group of the timeline's
// XML, where every group places the files alike.
struct Placed {
  REFERENCE_TIME start = 0, stop = 0;
  std::string name;
};
std::vector<Placed> placedFiles(const std::wstring& xml) {
  std::vector<Placed> placed;
  QXmlStreamReader reader(QString::fromStdWString(xml));
  int groups = 0;
  while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
    if (!reader.isStartElement()) continue;
    if (reader.name() == QLatin1String("group") && ++groups > 1) break;
    if (reader.name() != QLatin1String("source")) continue;
    const QXmlStreamAttributes attributes = reader.attributes();
    placed.push_back({attributes.value("start").toLongLong(), attributes.value("stop").toLongLong(),
                      std::filesystem::path(attributes.value("name").toString().toStdString()).filename().string()});
  }
  return placed;
}
std::string fileAt(const std::vector<Placed>& placed, REFERENCE_TIME t) {
  std::string name;
  for (const Placed& file : placed)
    if (file.start <= t) name = file.name;  // in timeline order; a gap shows the one before
  return name;
}

// Qt aborts when its platform cannot start (a display that does not answer, an unknown
// QT_QPA_PLATFORM). While the application starts, its fatal message ends the program with
// exit status 1 and the reasons Qt gave, instead of the abort.
namespace starting {
std::atomic<bool> active{false};
std::string reasons;  // Qt's warnings while starting, on the main thread
QtMessageHandler previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!active) {
    if (previous != nullptr) previous(type, context, message);
    return;
  }
  const std::string text = message.toStdString();
  const std::string line = text.substr(0, text.find('\n'));
  if (type != QtFatalMsg) {
    if (type != QtDebugMsg && type != QtInfoMsg) reasons += (reasons.empty() ? "" : "; ") + line;
    return;
  }
  // Qt's own words for the fatal case tell a user to reinstall; what it warned of says why.
  std::string where;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      where = std::string(" (") + name + "=" + value + ")";
      break;
    }
  std::fprintf(stderr, "clipweave: --preview cannot open a window%s: %s\n", where.c_str(),
               (reasons.empty() ? line : reasons).c_str());
  std::fflush(stderr);
  std::_Exit(1);
}
}  // namespace starting

// The keys, and closing the window, on the window's thread: Space pauses, Escape and q stop,
// f toggles full screen, the arrows, Home and "." seek. On X a window may also be destroyed
// from outside (xdotool windowclose, a session tearing down) without a request to close; Qt
// sends no close event for that, and the preview would play on without its window.
class Keys final : public QObject, public QAbstractNativeEventFilter {
 public:
  std::function<void()> pause, stop, fullScreen, resized, step;
  std::function<void(REFERENCE_TIME by)> seekBy;
  std::function<void()> home;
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
    constexpr REFERENCE_TIME second = 10'000'000;
    if (event->type() == QEvent::KeyPress) {
      switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Space: pause(); return true;
        case Qt::Key_Escape:
        case Qt::Key_Q: stop(); return true;
        case Qt::Key_F: fullScreen(); return true;
        case Qt::Key_Right: seekBy(5 * second); return true;
        case Qt::Key_Left: seekBy(-5 * second); return true;
        case Qt::Key_Up: seekBy(60 * second); return true;
        case Qt::Key_Down: seekBy(-60 * second); return true;
        case Qt::Key_Home: home(); return true;
        case Qt::Key_Period: step(); return true;
        default: break;
      }
    }
    // After the widget has made its new frame: the pictures are placed into it again.
    if (event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { resized(); });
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
  starting::previous = qInstallMessageHandler(starting::handler);
  starting::active = true;
  QApplication application(argc, argv);
  starting::active = false;
  ClipweaveLib::Clipweave job;
  job.acceptOtherFormats(true);
  job.setDiagnosticsFolder(fromUtf8(options.debugFolder));  // none unless --debug-files asks
  job.initialize(options.files);
  if (options.showXml) std::printf("%s", toUtf8(job.getXML()).c_str());
  if (job.getTimelineDuration() <= 0) throw std::runtime_error(kNothingToJoin);
  const REFERENCE_TIME duration = job.getTimelineDuration();

  // At most 90 % of the screen's room, and never larger than the pictures.
  WindowWidget window;
  window.setWindowTitle("clipweave");
  QSize room(1 << 20, 1 << 20);
  if (const QScreen* screen = application.primaryScreen()) room = screen->availableGeometry().size() * 0.9;
  window.resize(clientSize(options.files, room));
  SampleCounter video, audio;
  const std::vector<Placed> placed = placedFiles(job.getXML());
  job.renderToWindow(window.cwnd(), &video, &audio);

  // The platform says on the debugger output why a run stopped; keep it for the error. A sound
  // device that does not open is said at once, and the programme plays on without sound.
  std::wstring reasons;
  std::mutex reasonsLock;
  DebugSink previous = setDebugSink([&](std::wstring_view text) {
    static std::atomic<bool> said{false};
    constexpr std::wstring_view noDevice = L"Sound renderer: no sound device (";
    if (const std::size_t at = text.find(noDevice); at != std::wstring_view::npos && !said.exchange(true)) {
      const std::wstring_view reason = text.substr(at + noDevice.size(), text.find(L')', at) - at - noDevice.size());
      std::fprintf(stderr, "clipweave: no sound device (%s); playing without sound\n",
                   toUtf8(std::wstring(reason)).c_str());
    }
    std::lock_guard guard(reasonsLock);
    reasons += text;
  });
  bool completed = false, failed = false, stopped = false, paused = false;
  const IMediaControlPtr control = runningGraph();
  const IGraphBuilderPtr graph(control);
  const IMediaSeekingPtr seeking(control);
  const std::vector<IBaseFilterPtr> renderers = videoRenderers(graph);
  const REFERENCE_TIME period = renderers.empty() ? 0 : framePeriod(renderers.front());
  const auto position = [&] {
    LONGLONG now = 0;
    if (!seeking || FAILED(seeking->GetCurrentPosition(&now))) return REFERENCE_TIME(0);
    return REFERENCE_TIME(now);
  };
  // A jump short of the end shows the last frame, which then ends the programme as it plays.
  const auto seekTo = [&](REFERENCE_TIME target) {
    if (!seeking || completed || failed || stopped) return;
    LONGLONG at = std::clamp<REFERENCE_TIME>(target, 0, std::max<REFERENCE_TIME>(0, duration - std::max(period, REFERENCE_TIME(1))));
    seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  };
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
  // Without a window manager to honour the request the window is given the screen itself.
  QRect normal;  // the window's place before full screen; none while it is not
  keys.fullScreen = [&] {
    if (normal.isValid()) {
      window.showNormal();
      window.setGeometry(std::exchange(normal, QRect()));
      return;
    }
    normal = window.geometry();
    window.showFullScreen();
    if (const QScreen* screen = window.screen()) window.setGeometry(screen->geometry());
  };
  keys.seekBy = [&](REFERENCE_TIME by) { seekTo(position() + by); };
  keys.home = [&] { seekTo(0); };
  // Paused, to the start of the next frame (a quarter into it, clear of the grid's rounding).
  keys.step = [&] {
    if (!paused || period <= 0) return;
    seekTo((position() / period + 1) * period + period / 4);
  };
  // Each video group's picture placed again in the new client area, by the same rule.
  keys.resized = [&] {
    if (completed || failed || stopped) return;
    RECT client{0, 0, window.width(), window.height()};
    const std::deque<CRect> areas = ClipweaveLib::videoDisplayAreas(client, int(renderers.size()));
    for (std::size_t i = 0; i < renderers.size() && i < areas.size(); ++i) {
      IBaseFilterPtr renderer = renderers[i];
      try {
        ClipweaveLib::vmrSetDisplayArea(renderer, &areas[i]);
      } catch (const std::exception&) {
        // A renderer that cannot be placed keeps its place.
      }
    }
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

  // The title and, on a terminal, the progress line: what plays and where.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const auto showPosition = [&](REFERENCE_TIME at, bool last) {
    const std::string file = fileAt(placed, at);
    const std::string times = clock(at) + " / " + clock(duration);
    window.setWindowTitle(QString::fromStdString((file.empty() ? std::string("clipweave") : file) + " \u2014 " + times));
    if (!terminal) return;
    std::fprintf(stderr, "\r%3.0f%%  %s  %s   ", 100.0 * double(at) / double(duration), times.c_str(), file.c_str());
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { showPosition(position(), false); });
  ticker.start(200);

  window.show();
  if (application.platformName() == "xcb") {
    keys.window = window.winId();
    application.installNativeEventFilter(&keys);
  }
  job.startRendering(window.cwnd());
  showPosition(0, false);
  application.exec();
  ticker.stop();
  showPosition(completed ? duration : position(), true);
  job.cleanUp();
  setDebugSink(previous);
  qInstallMessageHandler(starting::previous);
  if (failed)
    throw std::runtime_error("the preview stopped before its end\n" + toUtf8(reasons.substr(0, reasons.find(L'\n') + 1)));
  if (!completed) std::fputs("stopped\n", stderr);
  return 0;
}
