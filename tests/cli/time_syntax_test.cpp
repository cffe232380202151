// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include "time_syntax.h"

namespace {

// Fixes the time syntax from both sides: texts parseTime must accept with their exact
// microseconds, texts it must refuse, and what formatTime writes. "1:02:03" is 3600 + 120 + 3 =
// 3723 seconds.
TEST(TimeSyntax, TakesFfmpegsForms) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"90", 90'000'000},
      {"1.5", 1'500'000},
      {"2.", 2'000'000},
      {"0:01", 1'000'000},
      {"1:30", 90'000'000},
      {"01:30.25", 90'250'000},
      {"1:02:03", 3'723'000'000},
      {"100:00:00", 360'000'000'000},
      {"00:00:01.1234567", 1'123'456},  // past the microsecond: dropped
      {"-1:30", -90'000'000},
      {"-0.5", -500'000},
      {"5s", 5'000'000},
      {"1500ms", 1'500'000},
      {"2.5ms", 2'500},
      {"250us", 250},
  };
  for (const auto& [text, micro] : cases) {
    SCOPED_TRACE(text);
    // Ends the test before an empty optional would be dereferenced below.
    ASSERT_TRUE(parseTime(text).has_value());
    EXPECT_EQ(*parseTime(text), micro);
  }
}

TEST(TimeSyntax, RefusesWhatIsNoTime) {
  // A field after a colon stops at 59, though "90" alone is accepted. The last two texts exceed 64
  // bits of microseconds.
  for (const char* text : {"", "-", "--1", "+1", " 1", "1 ", "abc", "1e3", "0x10", "inf", "nan", ".5", "1:",
                           ":30", "1:60", "60:00", "1:60:00", "1:2:3:4", "1::2", "1:234", "1.2.3", "1:00s", "5 s",
                           "5m", "5sec", "99999999999999999999", "9999999999999:00:00"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseTime(text).has_value());
  }
}

TEST(TimeSyntax, ShowsHoursMinutesSecondsAndMilliseconds) {
  EXPECT_EQ(formatTime(0), "00:00:00.000");
  EXPECT_EQ(formatTime(5'015'011), "00:00:05.015");
  // Rounding carries over: 59.9996 seconds becomes a full minute.
  EXPECT_EQ(formatTime(59'999'600), "00:01:00.000");  // rounded to the millisecond
  EXPECT_EQ(formatTime(100 * 3'600'000'000LL + 1000), "100:00:00.001");
  EXPECT_EQ(formatTime(-1'500'000), "-00:00:01.500");
}

}  // namespace
