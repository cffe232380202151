// SPDX-License-Identifier: LGPL-2.1-or-later
// clipweave --preview used as a player on a 1280x1024 X server of the test's own, with
// xdotool and screen captures: a programme larger than the screen opens inside it, a resized
// window places its picture again, the arrow keys, Home and "." seek to the right picture with
// the sound from there, the title says what plays; and a display or a sound device that
// cannot be used is said plainly.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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
constexpr auto Starting = 60s, Promptly = 8s;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a command prints, its first line.
std::string output(const std::string& command) {
  FILE* pipe = ::popen(("timeout 30 " + command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  ::pclose(pipe);
  return text;
}

bool xdotool(const std::string& arguments) {
  return std::system(("timeout 30 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

class Screen {
 public:
  static Screen* get() {
    static std::unique_ptr<Screen> screen = [] {
      if (!x_screen::onPath("Xvfb") || !x_screen::onPath("xdotool")) return std::unique_ptr<Screen>();
      return std::make_unique<Screen>();
    }();
    return screen.get();
  }
  Screen() : m_server("1280x1024x24"), m_folder(testing_media::scratch("preview_player")) {
    if (m_server.display().empty()) return;
    x_screen::useDisplay(m_server.display(), sound());
    static int argc = 1;
    static char name[] = "preview_player_test";
    static char* argv[] = {name, nullptr};
    m_application = std::make_unique<QGuiApplication>(argc, argv);
  }
  bool ready() const { return m_application != nullptr; }
  QImage grab() const { return m_application->primaryScreen()->grabWindow(0).toImage(); }
  const std::filesystem::path& folder() const { return m_folder; }
  std::string sound() const { return (m_folder / "played.raw").string(); }
  void save(const QImage& image, const std::string& name) const {
    image.save(QString::fromStdString((m_folder / name).string()));  // to look at
  }

 private:
  x_screen::XServer m_server;  // outlives the connection
  std::filesystem::path m_folder;
  std::unique_ptr<QGuiApplication> m_application;
};

// clipweave --preview of `files`, on the screen.
class Player {
 public:
  Player(const Screen& screen, const std::vector<std::string>& files, const std::string& name = "stderr")
      : m_screen(screen), m_errors((screen.folder() / name).string()) {
    std::filesystem::remove(screen.sound());
    std::vector<std::string> command = {CLIPWEAVE_CLI, "--preview"};
    for (const std::string& file : files) command.push_back(file);
    m_pid = x_screen::start(command, screen.folder().string(), m_errors);
  }
  ~Player() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // The window's X id once it shows ("" when none does within the bound).
  std::string window() {
    const Steady::time_point began = Steady::now();
    while (Steady::now() - began < Starting) {
      const std::string found = output("xdotool search --onlyvisible --pid " + std::to_string(m_pid));
      if (!found.empty()) return found.substr(0, found.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }
  // Waits until `accept` takes the picture on screen and its place; that picture.
  template <class Accept>
  fixture::FrameId waitFor(Accept accept, QRect* where = nullptr, Steady::duration bound = Starting) {
    const Steady::time_point began = Steady::now();
    QRect place;
    for (;;) {
      const fixture::FrameId id = x_screen::readScreen(m_screen.grab(), &place);
      if (accept(id, place)) {
        if (where != nullptr) *where = place;
        return id;
      }
      if (Steady::now() - began > bound) return {};
      std::this_thread::sleep_for(20ms);
    }
  }
  fixture::FrameId anyPicture(QRect* where = nullptr) {
    return waitFor([](const fixture::FrameId& id, const QRect&) { return id.fileId >= 0; }, where);
  }
  // The picture on screen once it has held still for half a second.
  fixture::FrameId settled() {
    fixture::FrameId last = anyPicture();
    for (int still = 0; still < 5;) {
      std::this_thread::sleep_for(100ms);
      QRect where;
      const fixture::FrameId now = x_screen::readScreen(m_screen.grab(), &where);
      still = now.fileId == last.fileId && now.frame == last.frame ? still + 1 : 0;
      last = now;
    }
    return last;
  }
  bool key(const std::string& window, const std::string& name) {
    return xdotool("windowfocus --sync " + window + " key " + name);
  }
  std::string errors() const { return readFile(m_errors); }

 private:
  const Screen& m_screen;
  std::string m_errors;
  pid_t m_pid = -1;
};

// The X geometry of a window: left, top, width, height.
QRect geometry(const std::string& window) {
  std::istringstream in(output("xdotool getwindowgeometry --shell " + window));
  QRect rect;
  std::string line;
  int x = 0, y = 0, width = 0, height = 0;
  while (std::getline(in, line)) {
    std::sscanf(line.c_str(), "X=%d", &x);
    std::sscanf(line.c_str(), "Y=%d", &y);
    std::sscanf(line.c_str(), "WIDTH=%d", &width);
    std::sscanf(line.c_str(), "HEIGHT=%d", &height);
  }
  return QRect(x, y, width, height);
}

// The bounding box of what is not black on the screen.
QRect lit(const QImage& screen) {
  const QImage image = screen.convertToFormat(QImage::Format_RGB32);
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qRed(row[x]) > 24 || qGreen(row[x]) > 24 || qBlue(row[x]) > 24)
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The tone SDL's disk driver wrote 10 ms from sample frame `at` (16-bit stereo, 44,100 Hz).
double toneAt(const std::string& sound, std::size_t at) {
  if ((at + 441) * 4 > sound.size()) return 0;
  std::vector<std::int16_t> samples(441 * 2);
  std::memcpy(samples.data(), sound.data() + at * 4, samples.size() * 2);
  return fixture::toneFrequency(samples.data(), 441, 2, 44100);
}

class PreviewPlayer : public testing::Test {
 protected:
  void SetUp() override {
    screen = Screen::get();
    if (screen == nullptr) GTEST_SKIP() << "no Xvfb or no xdotool";
    ASSERT_TRUE(screen->ready()) << "Xvfb did not start";
  }
  Screen* screen = nullptr;
};

TEST_F(PreviewPlayer, AProgrammeLargerThanTheScreenOpensInsideItShrunkInProportion) {
  // 1080p, made as the fixtures are, with ffmpeg's libraries.
  fixture::FixtureSpec big;
  big.path = (screen->folder() / "big_1080p.mp4").string();
  big.container = "mp4", big.videoCodec = "libx264", big.audio = {{"aac"}};
  big.width = 1920, big.height = 1080, big.seconds = 4, big.fileId = 1;
  fixture::writeFixture(big);

  Player player(*screen, {big.path});
  const std::string window = player.window();
  ASSERT_FALSE(window.empty()) << player.errors();
  const QRect placed = geometry(window);
  EXPECT_LE(placed.width(), 1280 * 9 / 10) << "at most 90 % of the screen";
  EXPECT_LE(placed.height(), 1024 * 9 / 10);
  EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width()
                                                         << "x" << placed.height();
  // The picture fills the width between the margins, at its own proportions.
  QImage shot;
  QRect picture;
  const Steady::time_point began = Steady::now();
  do {
    std::this_thread::sleep_for(100ms);
    shot = screen->grab();
    picture = lit(shot);
  } while (picture.width() < placed.width() / 2 && Steady::now() - began < Starting);
  screen->save(shot, "fits.png");
  // (Its top rows may be black: the frame number's stripes. Its grey bottom edge is not.)
  EXPECT_EQ(picture.left(), placed.left() + 8);
  EXPECT_NEAR(picture.width(), placed.width() - 17, 2);
  EXPECT_NEAR(picture.bottom() + 1 - (placed.top() + 16), picture.width() * 9 / 16, 2) << "16:9 from the top margin";
  EXPECT_TRUE(placed.contains(picture));
}

TEST_F(PreviewPlayer, AResizedWindowPlacesItsPictureAgainAtOnceEvenWhilePaused) {
  const std::string file = testing_media::path("mjpeg_pcm.avi");
  Player player(*screen, {file, file, file});
  const std::string window = player.window();
  ASSERT_FALSE(window.empty()) << player.errors();
  QRect before;
  ASSERT_GE(player.anyPicture(&before).fileId, 0) << player.errors();
  const QRect opened = geometry(window);
  EXPECT_EQ(opened.size(), QSize(160 + 17, 120 + 33)) << "the picture's size and the margins";
  EXPECT_EQ(before.topLeft(), opened.topLeft() + QPoint(8, 16));

  ASSERT_TRUE(player.key(window, "space"));
  const fixture::FrameId held = player.settled();
  ASSERT_TRUE(xdotool("windowsize --sync " + window + " 600 400"));
  // Native size in the one area (8, 16, 591, 383): centred across its top.
  const QRect resized = geometry(window);
  const QPoint expected = resized.topLeft() + QPoint((8 + 591) / 2 - 80, 16);
  QRect after;
  const fixture::FrameId moved = player.waitFor(
      [&](const fixture::FrameId& id, const QRect& place) { return id.fileId >= 0 && place.topLeft() == expected; },
      &after, Promptly);
  const QImage shot = screen->grab();
  screen->save(shot, "resized.png");
  EXPECT_EQ(after.topLeft(), expected) << "placed again";
  EXPECT_EQ(moved.frame, held.frame) << "still paused, the same picture";
  // What is lit is the picture (whose top rows may be black stripes) and nothing else.
  const QRect shown = lit(shot);
  EXPECT_TRUE(after.contains(shown) && shown.left() == after.left() && shown.right() == after.right() &&
              shown.bottom() == after.bottom())
      << "nothing left where the picture was";
}

TEST_F(PreviewPlayer, KeysSeekToThePictureAndTheSoundOfTheTargetAndTheTitleSaysWhatPlays) {
  // 0-3 s the AVI (file 2), 3-8 s the MP4 (file 0), 8-11 s the WebM (file 1), each cut on a frame.
  Player player(*screen, {"-e", "3", testing_media::path("mjpeg_pcm.avi"), "-e", "5", testing_media::path("h264_aac.mp4"),
                          testing_media::path("vp9_opus.webm")});
  const std::string window = player.window();
  ASSERT_FALSE(window.empty()) << player.errors();
  ASSERT_GE(player.anyPicture().fileId, 0) << player.errors();

  // Paused, every seek shows its picture at once: 5 s on, again, back, the start, a frame on.
  ASSERT_TRUE(player.key(window, "space"));
  const fixture::FrameId held = player.settled();
  ASSERT_EQ(held.fileId, 2);
  ASSERT_LT(held.frame, 25) << "paused within the AVI's first second";
  struct Step {
    const char* key;
    int fileId, frame;
  };
  const int at = held.frame;  // the frame shown; the position may lie up to a frame on
  for (const Step step : {Step{"Right", 0, at + 50}, Step{"Right", 1, at + 50}, Step{"Left", 0, at + 50},
                          Step{"Home", 2, 0}, Step{"period", 2, 1}, Step{"period", 2, 2}}) {
    ASSERT_TRUE(player.key(window, step.key));
    const int first = step.key == std::string("Home") || step.key == std::string("period") ? step.frame : step.frame + 1;
    const fixture::FrameId shown = player.waitFor(
        [&](const fixture::FrameId& id, const QRect&) {
          return id.fileId == step.fileId && id.frame >= step.frame && id.frame <= first;
        },
        nullptr, Promptly);
    EXPECT_EQ(shown.fileId, step.fileId) << step.key << " to frame " << step.frame << " of file " << step.fileId;
  }
  const fixture::FrameId stepped = player.settled();
  screen->save(screen->grab(), "stepped.png");
  EXPECT_EQ(stepped.fileId, 2);
  EXPECT_EQ(stepped.frame, 2) << "a frame at a time from the start";
  EXPECT_EQ(output("xdotool getwindowname " + window), "mjpeg_pcm.avi \u2014 00:00:00 / 00:00:11\n");

  // Playing, 5 s on: the MP4's pictures and its tone, from the target on.
  ASSERT_TRUE(player.key(window, "space"));
  std::this_thread::sleep_for(300ms);
  const std::size_t played = std::filesystem::file_size(screen->sound()) / 4;
  ASSERT_TRUE(player.key(window, "Right"));
  const fixture::FrameId playing =
      player.waitFor([](const fixture::FrameId& id, const QRect&) { return id.fileId == 0; }, nullptr, Promptly);
  EXPECT_EQ(playing.fileId, 0);
  EXPECT_GE(playing.frame, 50) << "5 s in, the MP4's frame 50 on";
  EXPECT_LE(playing.frame, 75);
  std::this_thread::sleep_for(1000ms);
  const std::string title = output("xdotool getwindowname " + window);
  EXPECT_EQ(title.rfind("h264_aac.mp4 \u2014 00:00:0", 0), 0u) << title;
  const std::string sound = readFile(screen->sound());
  EXPECT_NEAR(toneAt(sound, played + 22050), fixture::toneOf(0), 30) << "the MP4's tone half a second after the key";
  EXPECT_NEAR(toneAt(sound, sound.size() / 4 - 4410), fixture::toneOf(0), 30);
}

TEST_F(PreviewPlayer, ASoundDeviceThatDoesNotOpenIsSaidOnceAndThePicturesPlay) {
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  Player player(*screen, {testing_media::path("mjpeg_pcm.avi")}, "no_sound");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  ASSERT_GE(player.anyPicture().fileId, 0) << player.errors();
  const std::string errors = player.errors();
  const std::string line = "clipweave: no sound device (";
  ASSERT_NE(errors.find(line), std::string::npos) << errors;
  EXPECT_EQ(errors.find(line, errors.find(line) + 1), std::string::npos) << "once";
  EXPECT_NE(errors.find("playing without sound\n"), std::string::npos) << errors;
}

// Displays Qt cannot use; each is said in a line and ends with exit status 1, not an abort.
struct Unusable {
  const char* name;
  const char* display;
  const char* platform;  // QT_QPA_PLATFORM, or null
};
void PrintTo(const Unusable& u, std::ostream* out) { *out << u.name; }

class UnusableDisplay : public testing::TestWithParam<Unusable> {};

TEST_P(UnusableDisplay, IsSaidAndEndsWithStatusOne) {
  const auto folder = testing_media::scratch("preview_unusable");
  std::string display = GetParam().display;
  std::filesystem::path stale;
  if (display == "stale") {
    // A socket of a server that has gone: it exists, and nothing listens.
    for (int n = 900; n < 1000 && stale.empty(); ++n)
      if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        stale = "/tmp/.X11-unix/X" + std::to_string(n);
        display = ":" + std::to_string(n);
      }
    std::filesystem::create_directories("/tmp/.X11-unix");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
  }
  const std::string errors = (folder / "stderr").string();
  std::string command = "cd " + folder.string() + " && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY='" + display + "'";
  if (GetParam().platform != nullptr) command += std::string(" QT_QPA_PLATFORM=") + GetParam().platform;
  command += std::string(" ") + CLIPWEAVE_CLI + " --preview " + testing_media::path("mjpeg_pcm.avi") + " 2>" + errors;
  const int status = std::system(command.c_str());
  if (!stale.empty()) std::filesystem::remove(stale);
  const std::string said = readFile(errors);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 1) << said;
  EXPECT_EQ(said.rfind("clipweave: --preview cannot open a window (", 0), 0u) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  EXPECT_EQ(said.find("Reinstalling"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(, UnusableDisplay,
                         testing::Values(Unusable{"Garbage", "garbage", nullptr}, Unusable{"StaleSocket", "stale", nullptr},
                                         Unusable{"BogusPlatform", ":0", "bogus"}),
                         [](const testing::TestParamInfo<Unusable>& info) { return std::string(info.param.name); });

}  // namespace
