// SPDX-License-Identifier: LGPL-2.1-or-later
// clipweave --preview of the README's four cuts on an X server of the test's own, checked
// from screen captures: each cut's pictures show, in order, and the preview ends by itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "combination.h"
#include "x_screen.h"

// LeakSanitizer's own suppressions for this process (read at start, before any environment
// the test could set): Qt's D-Bus connection keeps libdbus's buffers to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using Steady = std::chrono::steady_clock;

using x_screen::onPath;

// A preview run, watched from screen captures.
struct Watched {
  int status = -1;                   // its exit status; -1 when it did not end by itself
  std::vector<fixture::FrameId> seen;  // each capture that showed one of our pictures
  double wallSeconds = 0;
};

// Runs `command` in `folder` on the display and captures the screen until it ends (or a
// minute passes); one capture of each file's pictures is kept there to look at.
Watched watch(std::vector<std::string> command, const std::filesystem::path& folder, QGuiApplication& application) {
  Watched watched;
  const Steady::time_point began = Steady::now();
  const pid_t child = x_screen::start(std::move(command), folder.string());
  if (child <= 0) return watched;
  int status = -1, captures = 0;
  bool ended = false;
  while (Steady::now() - began < std::chrono::seconds(60)) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    const QImage screen = application.primaryScreen()->grabWindow(0).toImage();
    QRect where;
    const fixture::FrameId id = x_screen::readScreen(screen, &where);
    if (id.fileId >= 0) {
      if (watched.seen.empty() || watched.seen.back().fileId != id.fileId)
        screen.save(QString::fromStdString((folder / ("cut" + std::to_string(id.fileId) + ".png")).string()));
      watched.seen.push_back(id);
    }
    ++captures;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  watched.wallSeconds = std::chrono::duration<double>(Steady::now() - began).count();
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return watched;
  }
  watched.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("screen: %d captures, %zu of our pictures, the preview ended after %.2f s\n", captures,
              watched.seen.size(), watched.wallSeconds);
  return watched;
}

TEST(PreviewOnScreen, TheFourCutsShowInOrderAndThePreviewEndsByItself) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
  x_screen::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const auto folder = testing_media::scratch("preview_screen");
  x_screen::useDisplay(server.display(), (folder / "played.raw").string());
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
  const Watched watched = watch(command, folder, application);
  ASSERT_NE(watched.status, -1) << "the preview did not end by itself";
  EXPECT_EQ(watched.status, 0);
  const std::vector<fixture::FrameId>& seen = watched.seen;
  const double wall = watched.wallSeconds;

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

// With no sound device at all (a driver list that has none), the preview plays its pictures
// to its end and ends by itself with status 0.
TEST(PreviewOnScreen, WithNoSoundDeviceAtAllItStillPlaysToItsEnd) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
  x_screen::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const auto folder = testing_media::scratch("preview_no_sound");
  x_screen::useDisplay(server.display(), (folder / "played.raw").string());
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  static int argc = 1;
  static char name[] = "preview_screen_test";
  static char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  const Watched watched =
      watch({CLIPWEAVE_CLI, "--preview", "-e", "2", testing_media::path("mjpeg_pcm.avi")}, folder, application);
  ASSERT_NE(watched.status, -1) << "the preview did not end by itself";
  EXPECT_EQ(watched.status, 0);
  ASSERT_FALSE(watched.seen.empty()) << "no picture of the file showed";
  int previous = -1;
  for (const fixture::FrameId& id : watched.seen) {
    EXPECT_EQ(id.fileId, 2);
    EXPECT_GE(id.frame, previous) << "in order";
    EXPECT_LT(id.frame, 50);
    previous = id.frame;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "played.raw")) << "the sound went to a device after all";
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
