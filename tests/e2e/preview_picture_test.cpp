// SPDX-License-Identifier: LGPL-2.1-or-later
// clipweave --preview shows a phone's BT.709 pictures as the file means them, read from screen
// captures on an X server of the test's own: turned upright by the display matrix, at the
// displayed shape, in the colours of BT.709.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "combination.h"
#include "x_screen.h"

// LeakSanitizer's own suppressions for this process: Qt's D-Bus connection keeps libdbus's
// buffers to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using Steady = std::chrono::steady_clock;

const QRgb kPurple = qRgb(180, 90, 180), kGreen = qRgb(40, 160, 60);

bool near(QRgb a, QRgb b, int levels) {
  return std::abs(qRed(a) - qRed(b)) <= levels && std::abs(qGreen(a) - qGreen(b)) <= levels &&
         std::abs(qBlue(a) - qBlue(b)) <= levels;
}

// Where on screen the pixels of about `colour` are.
QRect boxOf(const QImage& image, QRgb colour) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (near(image.pixel(x, y), colour, 12)) box |= QRect(x, y, 1, 1);
  return box;
}

// Stored 320x180, purple on the left and green on the right, in BT.709 with a display matrix
// that turns it a quarter counterclockwise: shown 180x320, green above purple.
TEST(PreviewPictures, ARotatedBt709FileShowsUprightAtItsShapeInItsColours) {
  if (!x_screen::onPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
  const std::string stored = testing_media::madeWithFfmpeg(
      "halves_320x180_bt709.mp4",
      "-filter_complex \"color=c=0xB45AB4:s=160x180:r=25:d=3,format=rgb24[a];color=c=0x28A03C:s=160x180:r=25:d=3,format=rgb24[b];"
      "[a][b]hstack,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,setparams=colorspace=bt709:range=tv\" "
      "-c:v libx264 -crf 4");
  const std::string phone =
      testing_media::madeWithFfmpeg("phone_bt709.mp4", "-i '" + stored + "' -c copy -metadata:s:v:0 rotate=90");

  x_screen::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const auto folder = testing_media::scratch("preview_picture");
  x_screen::useDisplay(server.display(), (folder / "played.raw").string());
  static int argc = 1;
  static char name[] = "preview_picture_test";
  static char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);

  const Steady::time_point began = Steady::now();
  const pid_t child = x_screen::start({CLIPWEAVE_CLI, "--preview", phone}, folder.string());
  ASSERT_GT(child, 0);
  QImage shown;
  int status = -1;
  while (Steady::now() - began < std::chrono::seconds(30)) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    const QImage screen = application.primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.isNull() && !boxOf(screen, kPurple).isEmpty() && !boxOf(screen, kGreen).isEmpty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a picture well into the run
      shown = application.primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
      shown.save(QString::fromStdString((folder / "shown.png").string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  if (status == -1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the preview did not end by itself";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(shown.isNull()) << "the pictures never showed";

  const QRect green = boxOf(shown, kGreen), purple = boxOf(shown, kPurple), picture = green | purple;
  // Upright: green above purple, each the picture's whole width.
  EXPECT_LT(green.bottom(), purple.top());
  EXPECT_NEAR(green.width(), purple.width(), 2);
  // Portrait, at 9:16 within a pixel or two of rounding.
  EXPECT_NEAR(double(picture.height()) / picture.width(), 16.0 / 9.0, 0.03) << picture.width() << "x" << picture.height();
  // BT.709's colours, within the levels the coding leaves.
  const QRgb top = shown.pixel(green.center()), bottom = shown.pixel(purple.center());
  EXPECT_TRUE(near(top, kGreen, 3)) << qRed(top) << "," << qGreen(top) << "," << qBlue(top);
  EXPECT_TRUE(near(bottom, kPurple, 3)) << qRed(bottom) << "," << qGreen(bottom) << "," << qBlue(bottom);
}

}  // namespace
