// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ErrorReporting.h"

#include <cwchar>
#include <stdexcept>

namespace ClipweaveLib {

// Turns failures into readable text. throwException joins whichever details it is given into
// labelled lines and throws them as a std::runtime_error. For an HRESULT, getMessageWStr builds
// the description, getMessageNStr narrows it and toString puts the failed step in front.
void throwException(const char* message, const char* file, const char* function, int line) {
  std::string report;
  if (message != nullptr) report.append("msg: ").append(message).append("\n");
  if (file != nullptr) report.append("file: ").append(file).append("\n");
  if (function != nullptr) report.append("function: ").append(function).append("\n");
  if (line != 0) report.append("line: ").append(std::to_string(line)).append("\n");
  throw std::runtime_error(report);
}

std::string toString(HRESULT code, const char* step) {
  return std::string(step) + "\n" + getMessageNStr(code) + "\n";
}

std::wstring getMessageWStr(HRESULT code) {
  // Success codes are 0 or above and have no text, so toString adds only an empty line for them.
  if (code >= 0) return {};
  wchar_t hex[16];
  std::swprintf(hex, 16, L"%x", static_cast<unsigned>(code));
  wchar_t text[160];
  if (AMGetErrorTextW(code, text, 160) != 0)
    return L"HRESULT: " + std::wstring(text) + L" (0x" + hex + L")\n";
  return L"HRESULT: 0x" + std::wstring(hex) + L"\n";
}

std::string getMessageNStr(HRESULT code) {
  const std::wstring wide = getMessageWStr(code);
  std::string narrow;
  narrow.reserve(wide.size());
  // Keeps the low byte only: U+00E9 stays E9, but U+0141 turns into 'A'.
  for (wchar_t c : wide) narrow += static_cast<char>(static_cast<unsigned>(c) & 0xFF);
  return narrow;
}

// Cuts the return type and the parameters off a signature: "void ns::A<int>::run(long)" gives
// "ns::A<int>::run".
std::string qualifiedFunctionName(const char* prettyFunction) {
  const std::string signature(prettyFunction);
  // The parameter list opens at the first '(' outside template brackets.
  std::size_t end = signature.size();
  int depth = 0;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '(' && depth == 0) {
      end = i;
      break;
    }
  }
  // The name starts after the last blank outside template brackets (the return type's end).
  std::size_t start = 0;
  depth = 0;
  // Scans backwards, so a '>' opens a bracket level and a '<' closes it. Without a blank, start
  // stays 0.
  for (std::size_t i = end; i-- > 0;) {
    const char c = signature[i];
    if (c == '>') ++depth;
    if (c == '<') --depth;
    if (c == ' ' && depth == 0) {
      start = i + 1;
      break;
    }
  }
  return signature.substr(start, end - start);
}

}  // namespace ClipweaveLib
