// SPDX-License-Identifier: LGPL-2.1-or-later
// What the tests of clipweave --preview on a real X server share: an Xvfb of the test's own,
// the environment that points the command line at it, and our pictures read off its screen.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <QImage>

#include "test_media.h"
#include <QRect>

#include "fixture.h"
#include "preview_support.h"

namespace x_screen {

using testing_media::onPath;

// Xvfb on a display number it picks itself, its screen `size` ("640x480x24"); stopped with
// the object.
class XServer {
 public:
  explicit XServer(const char* size = "640x480x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size, "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The number and its newline come in separate writes once the server is ready; the pipe
    // stays open to the newline, since the server fails if it cannot write it.
    std::string text;
    char c = 0;
    while (text.size() < 16) {
      const ssize_t got = ::read(fds[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || c == '\n') break;
      text += c;
    }
    ::close(fds[0]);
    if (c == '\n' && !text.empty()) m_display = ":" + text;
  }
  ~XServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// This process and the command lines it starts show on `display` and play sound into `sound`
// through SDL's disk driver.
inline void useDisplay(const std::string& display, const std::string& sound) {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("WAYLAND_DISPLAY");
  // Qt's D-Bus connection in the command line keeps libdbus's buffers to the end.
  setenv("LSAN_OPTIONS", "suppressions=" CLIPWEAVE_TEST_SOURCE "/lsan.supp", 1);
  preview_support::noBusToLaunch();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
}

// Starts `command` (a program's path, then its arguments) in `folder`, its standard error into
// the file `errors` when one is named; the child's process id.
inline pid_t start(std::vector<std::string> command, const std::string& folder, const std::string& errors = "") {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    if (!errors.empty()) {
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(127);
    }
    std::vector<char*> words;
    for (std::string& word : command) words.push_back(word.data());
    words.push_back(nullptr);
    ::execv(words[0], words.data());
    ::_exit(127);
  }
  return child;
}

// The picture on screen: the bounding box of what is not black, read as one of ours (160x120).
inline fixture::FrameId readScreen(const QImage& screen, QRect* where) {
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

}  // namespace x_screen
