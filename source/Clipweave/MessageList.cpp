#include "MessageList.h"

#include <cstdio>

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
    if (std::FILE* file = std::fopen(toUtf8(fileName).c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
  } catch (...) {
    // Out of memory for the text: there is no log file then, as for a file that cannot be written.
  }
}

}  // namespace ClipweaveLib
