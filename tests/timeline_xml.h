// SPDX-License-Identifier: LGPL-2.1-or-later
// Checks a timeline's XML with an independent parser (Python's expat) and gives back its
// content as lines of text (see timeline_xml.py).
#pragma once
#include <cstdio>
#include <string>

#include <platform/win32/text.h>

#include "test_media.h"

namespace timeline_xml {

// The lines, or "unreadable: ..." when the parser refuses the text.
inline std::string read(const std::wstring& xml, const std::string& scratchName) {
  const auto file = testing_media::scratch(scratchName) / "timeline.xml";
  testing_media::writeBytes(file, toUtf8(xml));
  const std::string command =
      "python3 " + std::string(CLIPWEAVE_TEST_SOURCE) + "/timeline_xml.py '" + file.string() + "' 2>&1";
  std::string lines;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) lines.append(buffer, n);
    if (pclose(pipe) != 0) return "unreadable: " + lines;
  }
  return lines;
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

}  // namespace timeline_xml
