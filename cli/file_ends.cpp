// SPDX-License-Identifier: LGPL-2.1-or-later
#include "file_ends.h"

#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <stdexcept>

#include <Clipweave/Clipweave.h>

#include "time_syntax.h"

namespace {
std::int64_t micro(double seconds) { return std::llround(seconds * 1e6); }
}  // namespace

void takeEndsWithinFiles(std::vector<ClipweaveLib::InputFile>& files, bool quiet) {
  // Each file with an end is inspected once, side by side with the others (an inspection
  // decodes a few pictures); a failure propagates in the files' order.
  std::map<std::wstring, std::shared_future<double>> lengths;
  for (const ClipweaveLib::InputFile& input : files)
    if (input.end > 0 && !lengths.contains(input.filename))
      lengths.emplace(input.filename, std::async(std::launch::async, [name = input.filename] {
                        const ClipweaveLib::MediaFile file(ClipweaveLib::InputFile(name, 0, 0));
                        return double(file.getMaximumStreamLength()) / 1e7;
                      }));
  for (ClipweaveLib::InputFile& input : files) {
    if (input.end <= 0) continue;
    const double length = lengths.at(input.filename).get();
    if (length <= 0 || input.end <= length) continue;
    const std::string name = toUtf8(input.filename);
    if (input.start >= length)
      throw std::runtime_error(name + " is " + formatTime(micro(length)) + " long: its start " +
                               formatTime(micro(input.start)) + " lies past its end\n");
    if (!quiet)
      std::fprintf(stderr, "clipweave: %s is %s long: its end %s is taken as its end\n", name.c_str(),
                   formatTime(micro(length)).c_str(), formatTime(micro(input.end)).c_str());
    input.end = 0;  // the end of the file, exactly
  }
}
