// SPDX-License-Identifier: LGPL-2.1-or-later
// InputFile's text constructor on arbitrary texts: the times it reads are plain numbers.
#include <cmath>

#include <Clipweave/Clipweave.h>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = fuzz_input::split(data, size);
  const std::wstring start = fromUtf8(parts[0]), end = fromUtf8(parts.size() > 1 ? parts[1] : std::string());
  const ClipweaveLib::InputFile input(L"clip.avi", start, end);
  fuzz_input::require(std::isfinite(input.start) && std::isfinite(input.end), "finite times");
  fuzz_input::require(input.filename == L"clip.avi", "the name unchanged");
  return 0;
}
