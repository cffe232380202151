// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <platform/win32/debug_output.h>
#include <platform/win32/text.h>
#include <platform/win32/sync.h>

namespace {

// Checks three small platform pieces, each by itself: the conversion between bytes and wide
// strings, the replaceable receiver of OutputDebugStringW, and a critical section that one thread
// can lock twice.
TEST(Text, RoundTripsUtf8AndBytesThatAreNotUtf8) {
  const std::string cases[] = {"plain", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "bad \xFF\xFE byte",
                               "cut \xE2\x82", "\xC0\x80 overlong", "\xED\xA0\x80 surrogate"};
  for (const std::string& bytes : cases) EXPECT_EQ(toUtf8(fromUtf8(bytes)), bytes) << bytes;
  EXPECT_EQ(fromUtf8("caf\xC3\xA9"), L"caf\u00e9");
  // The stray byte maps to 0xDC00 + 0xFF = 0xDCFF, a lone low surrogate that valid UTF-8 cannot
  // produce.
  EXPECT_EQ(fromUtf8("\xFF"), std::wstring(1, wchar_t(0xDCFF)));
}

TEST(DebugOutput, GoesToTheInstalledSink) {
  std::wstring seen;
  DebugSink previous = setDebugSink([&](std::wstring_view text) { seen += text; });
  OutputDebugStringW(L"one ");
  OutputDebugStringW(L"two");
  // The sink refers to a local string, so it must be replaced before that string goes.
  setDebugSink(previous);
  EXPECT_EQ(seen, L"one two");
}

TEST(CriticalSection, IsRecursive) {
  CCriticalSection section;
  CSingleLock outer(&section, true);
  CSingleLock inner(&section, true);
  EXPECT_TRUE(outer.IsLocked());
  EXPECT_TRUE(inner.IsLocked());
}

}  // namespace
