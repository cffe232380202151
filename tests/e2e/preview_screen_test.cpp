// clipweave --preview of the README's four cuts on an X server of the test's own, checked
// from screen captures: each cut's pictures show, in order, and the preview ends by itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "combination.h"
#include "preview_support.h"

// LeakSanitizer's own suppressions for this process (read at start, before any environment
// the test could set): Qt's D-Bus connection keeps libdbus's buffers to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using Steady = std::chrono::steady_clock;

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Xvfb on a display number it picks itself; stopped with the object.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char text[16] = {};
    const ssize_t got = ::read(fds[0], text, sizeof text - 1);  // written once the server is ready
    ::close(fds[0]);
    if (got > 0) m_display = ":" + std::to_string(std::atoi(text));
  }
  ~XServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// The picture on screen: the bounding box of what is not black, read as one of ours.
fixture::FrameId readScreen(const QImage& screen, QRect* where) {
  const QImage image = screen.convertToFormat(QImage::Format_RGB888);
  int left = image.width(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) > 24 || qGreen(p) > 24 || qBlue(p) > 24) {
        left = std::min(left, x), right = std::max(right, x), bottom = std::max(bottom, y);
      }
    }
  if (right - left + 1 != 160 || bottom < 119) return {};
  *where = QRect(left, bottom - 119, 160, 120);
  const QImage picture = image.copy(*where).rgbSwapped();  // BGR, top-down
  return fixture::readFrameId(picture.constBits(), 160, 120, int(picture.bytesPerLine()), false);
}

TEST(PreviewOnScreen, TheFourCutsShowInOrderAndThePreviewEndsByItself) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
  XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const auto folder = testing_media::scratch("preview_screen");
  setenv("DISPLAY", server.display().c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("WAYLAND_DISPLAY");
  // Qt's D-Bus connection in the command line keeps libdbus's buffers to the end.
  setenv("LSAN_OPTIONS", "suppressions=" CLIPWEAVE_TEST_SOURCE "/lsan.supp", 1);
  preview_support::noBusToLaunch();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (folder / "played.raw").c_str(), 1);
  static int argc = 1;
  static char name[] = "preview_screen_test";
  static char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);

  // The README's command.
  std::vector<std::string> command = {CLIPWEAVE_CLI, "--preview"};
  const char* cuts[][3] = {{"1", "4", "h264_aac.mp4"}, {"0", "2", "vp9_opus.webm"}, {"2", "5", "mjpeg_pcm.avi"},
                           {"0", "1", "h264_aac.ts"}};
  for (const auto& cut : cuts)
    for (const std::string& word : {std::string("-s"), std::string(cut[0]), std::string("-e"), std::string(cut[1]),
                                    testing_media::path(cut[2])})
      command.push_back(word);
  const Steady::time_point began = Steady::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::chdir(folder.c_str());
    std::vector<char*> words;
    for (std::string& word : command) words.push_back(word.data());
    words.push_back(nullptr);
    ::execv(words[0], words.data());
    ::_exit(127);
  }
  ASSERT_GT(child, 0);

  // Capture the screen until the preview ends (or a minute passes).
  std::vector<fixture::FrameId> seen;
  int status = -1, captures = 0;
  while (Steady::now() - began < std::chrono::seconds(60)) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    const QImage screen = application.primaryScreen()->grabWindow(0).toImage();
    QRect where;
    const fixture::FrameId id = readScreen(screen, &where);
    if (id.fileId >= 0) {
      if (seen.empty() || seen.back().fileId != id.fileId)  // one capture of each cut to look at
        screen.save(QString::fromStdString((folder / ("cut" + std::to_string(id.fileId) + ".png")).string()));
      seen.push_back(id);
    }
    ++captures;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  const double wall = std::chrono::duration<double>(Steady::now() - began).count();
  if (status == -1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the preview did not end by itself";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::printf("screen: %d captures, %zu of our pictures, the preview ended after %.2f s for 9 s\n", captures,
              seen.size(), wall);

  // In programme order, each cut in turn, each capture a frame of its cut.
  const int firstFrame[] = {25, 0, 50, 0}, offset[] = {0, 75, 125, 200}, frames[] = {75, 50, 75, 25};
  int previous = -1, cutsSeen = 0, lastCut = -1;
  for (const fixture::FrameId& id : seen) {
    ASSERT_LE(id.fileId, 3);
    const int k = offset[id.fileId] + id.frame - firstFrame[id.fileId];
    EXPECT_GE(id.frame - firstFrame[id.fileId], 0) << "file " << id.fileId << " frame " << id.frame;
    EXPECT_LT(id.frame - firstFrame[id.fileId], frames[id.fileId]) << "file " << id.fileId << " frame " << id.frame;
    EXPECT_GE(k, previous) << "in order";
    previous = k;
    if (id.fileId != lastCut) ++cutsSeen, lastCut = id.fileId;
  }
  EXPECT_EQ(cutsSeen, 4) << "each cut shows once, in turn";
  EXPECT_GT(wall, 9.0 * 0.95);
}

// Runs the command line with `arguments` and no display; its exit status, standard error.
std::pair<int, std::string> runWithoutDisplay(const std::string& arguments) {
  const auto folder = testing_media::scratch("preview_no_display");
  const std::string errors = (folder / "stderr").string();
  const int status = std::system(("cd " + folder.string() + " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                  CLIPWEAVE_CLI + " " + arguments + " 2>" + errors)
                                     .c_str());
  std::ifstream in(errors);
  return {WEXITSTATUS(status), std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
}

TEST(PreviewOnScreen, WithoutADisplayItFailsAtOnceAndWithAnOutputFileItIsRefused) {
  const auto [status, errors] = runWithoutDisplay("--preview " + testing_media::path("mjpeg_pcm.avi"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(errors, "clipweave: --preview needs a display, and DISPLAY is not set\n");
  const auto [usage, why] = runWithoutDisplay("--preview -o out.avi " + testing_media::path("mjpeg_pcm.avi"));
  EXPECT_EQ(usage, 2);
  EXPECT_EQ(why.substr(0, why.find('\n')), "clipweave: --preview plays in a window: it writes no file, so give no -o");
}

}  // namespace
