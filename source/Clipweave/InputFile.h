// SPDX-License-Identifier: LGPL-2.1-or-later
// One media file of a combination and the stretch of it to use, in seconds.
#pragma once
#include <string>

#include <Clipweave/Export.h>

namespace ClipweaveLib {

class CLIPWEAVE_API InputFile {
 public:
  InputFile();
  InputFile(const std::wstring& filename, double start, double end);
  // Reads the two times from texts with a full stop as the decimal point; a text that does
  // not begin with a number gives 0 (the beginning, or the end of the file) from there on.
  InputFile(const std::wstring& filename, const std::wstring& start, const std::wstring& end);

  std::wstring filename;  // passed unchanged to the media detector and the timeline
  double start;           // 0 or less: the beginning of the file
  double end;             // 0 or less: the end of the file's longest stream
};

}  // namespace ClipweaveLib
