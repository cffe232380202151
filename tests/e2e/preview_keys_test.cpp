// SPDX-License-Identifier: LGPL-2.1-or-later
// clipweave --preview driven as a person does, on an X server of the test's own with xdotool:
// Escape, q and closing the window each stop it at once; Space pauses (the picture holds and
// the sound is silent) and a second Space resumes, the preview then ending by itself.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "test_media.h"
#include "x_screen.h"

// LeakSanitizer's own suppressions for this process (read at start, before any environment
// the test could set): Qt's D-Bus connection keeps libdbus's buffers to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds that hold on a loaded machine; "at once" is anything well inside the programme.
constexpr auto Starting = 60s, Promptly = 8s, Ending = 60s;

// One X server and this process's Qt connection to it, for every case; none where Xvfb or
// xdotool is missing.
class Screen {
 public:
  static Screen* get() {
    static std::unique_ptr<Screen> screen = [] {
      if (!x_screen::onPath("Xvfb") || !x_screen::onPath("xdotool")) return std::unique_ptr<Screen>();
      return std::make_unique<Screen>();
    }();
    return screen.get();
  }
  Screen() : m_folder(testing_media::scratch("preview_keys")) {
    if (m_server.display().empty()) return;
    x_screen::useDisplay(m_server.display(), sound());
    static int argc = 1;
    static char name[] = "preview_keys_test";
    static char* argv[] = {name, nullptr};
    m_application = std::make_unique<QGuiApplication>(argc, argv);
  }
  bool ready() const { return m_application != nullptr; }
  QImage grab() const { return m_application->primaryScreen()->grabWindow(0).toImage(); }
  const std::filesystem::path& folder() const { return m_folder; }
  std::string sound() const { return (m_folder / "played.raw").string(); }

 private:
  x_screen::XServer m_server;  // outlives the connection
  std::filesystem::path m_folder;
  std::unique_ptr<QGuiApplication> m_application;
};

bool xdotool(const std::string& arguments) {
  return std::system(("timeout 30 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A preview of 18 s (three times mjpeg_pcm.avi), started and showing its pictures.
class Preview {
 public:
  explicit Preview(const Screen& screen) : m_screen(screen), m_errors((screen.folder() / "stderr").string()) {
    const std::string file = testing_media::path("mjpeg_pcm.avi");
    m_pid = x_screen::start({CLIPWEAVE_CLI, "--preview", file, file, file}, screen.folder().string(), m_errors);
  }
  ~Preview() {
    if (m_pid > 0 && !m_ended) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // Waits until one of our pictures is on screen; then the window's X id ("" when none shows).
  std::string shownWindow() {
    const Steady::time_point began = Steady::now();
    QRect where;
    while (x_screen::readScreen(m_screen.grab(), &where).fileId < 0) {
      if (Steady::now() - began > Starting || ended(0s)) return "";
      std::this_thread::sleep_for(40ms);
    }
    const std::string command = "timeout 30 xdotool search --onlyvisible --pid " + std::to_string(m_pid);
    FILE* search = ::popen(command.c_str(), "r");
    char line[64] = {};
    const bool found = search != nullptr && std::fgets(line, sizeof line, search) != nullptr;
    if (search != nullptr) ::pclose(search);
    return found ? std::string(line, std::strcspn(line, "\n")) : "";
  }

  // Whether the preview has ended within `bound`.
  bool ended(Steady::duration bound) {
    const Steady::time_point began = Steady::now();
    do {
      if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) return m_ended = true;
      std::this_thread::sleep_for(20ms);
    } while (Steady::now() - began < bound);
    return false;
  }
  bool exitedWithZero() const { return m_ended && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }
  bool saidStopped() const {
    const std::string errors = readFile(m_errors);
    return errors.rfind("stopped\n", 0) == 0 || errors.find("\nstopped\n") != std::string::npos;
  }
  std::string errors() const { return readFile(m_errors); }

 private:
  const Screen& m_screen;
  std::string m_errors;
  pid_t m_pid = -1;
  int m_status = 0;
  bool m_ended = false;
};

struct Stop {
  const char* name;
  const char* xdotool;  // its arguments, %s the window
};
void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

class PreviewKeys : public testing::TestWithParam<Stop> {
 protected:
  void SetUp() override {
    screen = Screen::get();
    if (screen == nullptr) GTEST_SKIP() << "no Xvfb or no xdotool";
    ASSERT_TRUE(screen->ready()) << "Xvfb did not start";
  }
  Screen* screen = nullptr;
};

TEST_P(PreviewKeys, StopsAtOnceWithExitZeroAndSaysStopped) {
  Preview preview(*screen);
  const std::string window = preview.shownWindow();
  ASSERT_FALSE(window.empty()) << "no picture showed\n" << preview.errors();
  char arguments[128];
  std::snprintf(arguments, sizeof arguments, GetParam().xdotool, window.c_str());
  ASSERT_TRUE(xdotool(arguments)) << arguments;
  ASSERT_TRUE(preview.ended(Promptly)) << "still playing after " << GetParam().name;
  EXPECT_TRUE(preview.exitedWithZero()) << preview.errors();
  EXPECT_TRUE(preview.saidStopped()) << preview.errors();
}

// A close without a window manager is the window's destruction: windowclose. (windowkill
// takes the program's X connection away, which ends any X program, and is no close.)
INSTANTIATE_TEST_SUITE_P(, PreviewKeys,
                         testing::Values(Stop{"Escape", "windowfocus --sync %s key Escape"},
                                         Stop{"q", "windowfocus --sync %s key q"},
                                         Stop{"WindowClose", "windowclose %s"}),
                         [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

TEST_F(PreviewKeys, SpacePausesPictureAndSoundAndASecondSpaceResumesToTheEnd) {
  Preview preview(*screen);
  const std::string window = preview.shownWindow();
  ASSERT_FALSE(window.empty()) << "no picture showed\n" << preview.errors();
  ASSERT_TRUE(xdotool("windowfocus --sync " + window + " key space"));

  // Once the picture has settled, it holds for a second and the sound played meanwhile is silence.
  QImage held = screen->grab(), now;
  const Steady::time_point pressed = Steady::now();
  for (;;) {
    std::this_thread::sleep_for(300ms);
    now = screen->grab();
    if (now == held) break;
    held = now;
    ASSERT_LT(Steady::now() - pressed, Promptly) << "the picture never held still";
  }
  const std::uintmax_t soundBefore = std::filesystem::file_size(screen->sound());
  std::this_thread::sleep_for(1s);
  QRect where;
  held.save(QString::fromStdString((screen->folder() / "paused.png").string()));  // to look at
  const fixture::FrameId paused = x_screen::readScreen(now, &where);
  EXPECT_GE(paused.fileId, 0) << "a picture of ours holds";
  EXPECT_TRUE(screen->grab() == held) << "the picture moved during the pause";
  const std::string sound = readFile(screen->sound());
  ASSERT_GE(sound.size(), soundBefore);
  EXPECT_NE(sound.substr(0, soundBefore).find_first_not_of('\0'), std::string::npos) << "sound played before";
  EXPECT_EQ(sound.find_first_not_of('\0', soundBefore), std::string::npos) << "sound during the pause";
  EXPECT_FALSE(preview.ended(0s)) << "the pause ended the preview";

  ASSERT_TRUE(xdotool("windowfocus --sync " + window + " key space"));
  const Steady::time_point resumed = Steady::now();
  fixture::FrameId later;
  do {
    ASSERT_LT(Steady::now() - resumed, Promptly) << "the picture did not move on after the second Space";
    std::this_thread::sleep_for(40ms);
    later = x_screen::readScreen(screen->grab(), &where);
  } while (later.fileId < 0 || (later.fileId == paused.fileId && later.frame == paused.frame));
  ASSERT_TRUE(preview.ended(Ending)) << "the preview did not end by itself";
  EXPECT_TRUE(preview.exitedWithZero()) << preview.errors();
  EXPECT_FALSE(preview.saidStopped()) << preview.errors();
}

}  // namespace
