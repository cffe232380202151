// SPDX-License-Identifier: LGPL-2.1-or-later
#include "MessageList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <platform/win32/debug_output.h>
#include <platform/win32/text.h>

namespace ClipweaveLib {

std::vector<std::wstring> g_messages;
CCriticalSection g_messagesLock;

namespace {

// Characters up to U+00FF are their own byte. A file-name byte that is not UTF-8 (carried
// as U+DC80..U+DCFF) goes back as that byte; any other character becomes '?'.
char byteOf(wchar_t c) {
  const auto code = static_cast<char32_t>(c);
  if (code <= 0xFF) return static_cast<char>(code);
  if (code >= 0xDC80 && code <= 0xDCFF) return static_cast<char>(code - 0xDC00);
  return '?';
}

}  // namespace

void outputDebugMessage(const std::wstring& message) {
  CSingleLock lock(&g_messagesLock, true);
  g_messages.push_back(message);
  OutputDebugStringW(L"\n");
  OutputDebugStringW(message.c_str());
}

void writeLogFile(const std::wstring& fileName) {
  try {
    CSingleLock lock(&g_messagesLock, true);
    if (g_messages.empty()) return;
    std::string bytes;
    for (const std::wstring& message : g_messages) {
      for (wchar_t c : message) {
        if (c == L'\n') bytes += '\r';
        bytes += byteOf(c);
      }
      bytes += "\r\n";
    }
    // Never through a link planted under the name.
    const int fd = ::open(toUtf8(fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      done += std::size_t(written);
    }
    ::close(fd);
  } catch (...) {
    // Out of memory for the text: there is no log file then, as for a file that cannot be written.
  }
}

}  // namespace ClipweaveLib
