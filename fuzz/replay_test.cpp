// SPDX-License-Identifier: LGPL-2.1-or-later
// Replays the inputs kept beside a fuzz target (the cases it once failed on, and its seeds)
// through the target itself, in the ordinary test suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(CLIPWEAVE_FUZZ_TARGET, EveryKeptInputRunsClean) {
  int replayed = 0;
  for (const char* folder : {CLIPWEAVE_FUZZ_INPUTS "/regressions", CLIPWEAVE_FUZZ_INPUTS "/seeds"}) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      [[maybe_unused]] const int wholeBefore = fuzz_input::wholeRuns();
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
#ifdef CLIPWEAVE_FUZZ_SEEDS_RUN_WHOLE
      if (std::string_view(folder).ends_with("/seeds")) {
        EXPECT_EQ(fuzz_input::wholeRuns(), wholeBefore + 1) << "a good seed did not run to its end";
      }
#endif
      ++replayed;
    }
  }
  // An empty input is every target's first case.
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(""), 0), 0);
#ifdef CLIPWEAVE_FUZZ_SEEDS_RUN_WHOLE
  EXPECT_GT(replayed, 0) << "no seeds kept: the target never runs whole here";
#endif
  RecordProperty("replayed", replayed);
}
