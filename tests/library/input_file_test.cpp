// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <Clipweave/Clipweave.h>

namespace {

using ClipweaveLib::InputFile;

// White space around a number is skipped, so L"\t3.25 " reads as 3.25. An unreadable start drops
// the end as well: with L"abc" the end is 0.0 although its text is L"10", while an empty end
// leaves the start of 4.0 alone.
TEST(InputFile, TimesFromTextsReadAsDecimalNumbers) {
  struct Case {
    const wchar_t* start;
    const wchar_t* end;
    double expectedStart, expectedEnd;
  } cases[] = {
      {L"1.5", L"10", 1.5, 10.0},
      {L"  2", L"\t3.25 ", 2.0, 3.25},
      {L"-1", L"0", -1.0, 0.0},
      {L"abc", L"10", 0.0, 0.0},  // unreadable from there on: the whole file
      {L"4", L"", 4.0, 0.0},
  };
  for (const Case& c : cases) {
    const InputFile file(L"a.avi", c.start, c.end);
    EXPECT_EQ(file.start, c.expectedStart) << c.start;
    EXPECT_EQ(file.end, c.expectedEnd) << c.end;
  }
  const InputFile fromDoubles(L"a.avi", 1.5, 10.0);
  const InputFile fromTexts(L"a.avi", L"1.5", L"10");
  EXPECT_EQ(fromTexts.start, fromDoubles.start);
  EXPECT_EQ(fromTexts.end, fromDoubles.end);
}

TEST(InputFile, StoresEverythingUnchanged) {
  InputFile file(L"x \u00e9.mp4", -5.0, 1e9);
  InputFile copy;
  copy = file;
  // Assigning an object to itself must leave its three fields as they were.
  copy = copy;
  EXPECT_EQ(copy.filename, L"x \u00e9.mp4");
  EXPECT_EQ(copy.start, -5.0);
  EXPECT_EQ(copy.end, 1e9);
}

}  // namespace
