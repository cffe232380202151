// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line's option and time parsing on arbitrary arguments (split at zero bytes).
// What it accepts is a usable combination: files in order with times that make sense.
#include <cmath>

#include "../cli/options.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz_input::require;
  std::vector<std::string> arguments = fuzz_input::split(data, size);
  arguments.insert(arguments.begin(), "clipweave");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  Options options;
  std::string problem;
  const ParseResult result = parseOptions(int(arguments.size()), argv.data(), options, problem);
  if (result == ParseResult::Ok) {
    require(!options.files.empty(), "something to combine");
    require(options.inspect || options.preview || !options.output.empty(), "an output file or a window");
    for (const ClipweaveLib::InputFile& f : options.files) {
      require(std::isfinite(f.start) && std::isfinite(f.end) && f.start >= 0 && f.end >= 0, "times in seconds");
      require(f.end <= 0 || f.end > f.start, "an end after its start");
    }
  }
  return 0;
}
