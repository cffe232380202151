// SPDX-License-Identifier: LGPL-2.1-or-later
#include "InputFile.h"

#include <locale>
#include <sstream>

namespace ClipweaveLib {

// Holds the name and time range of one input, given as numbers or as text.
InputFile::InputFile() : start(0.0), end(0.0) {}

InputFile::InputFile(const std::wstring& filename, double start, double end)
    : filename(filename), start(start), end(end) {}

InputFile::InputFile(const std::wstring& filename, const std::wstring& startText,
                     const std::wstring& endText)
    : filename(filename), start(0.0), end(0.0) {
  std::wistringstream times(startText + L" " + endText);
  // The classic locale reads "1.5" as one and a half even where the global locale uses a decimal
  // comma.
  times.imbue(std::locale::classic());
  if (!(times >> start)) start = 0.0;
  if (!(times >> end)) end = 0.0;
}

}  // namespace ClipweaveLib
