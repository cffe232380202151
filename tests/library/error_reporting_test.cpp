// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include <Clipweave/Clipweave.h>

namespace {

// Returns the text of the raised error. "no throw" keeps a missing exception apart from an
// exception whose report is empty, which is the first case below.
std::string reportOf(const char* message, const char* file, const char* function, int line) {
  try {
    ClipweaveLib::throwException(message, file, function, line);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no throw";
}

// A null text or a line of 0 drops its line from the report. Only 0 counts as missing: -3 is
// printed. Line feeds inside the message are kept as they are.
TEST(ThrowException, LeavesOutEachLineWhoseArgumentIsMissing) {
  struct Case {
    const char* message;
    const char* file;
    const char* function;
    int line;
    const char* report;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0, ""},
      {"m", "f.cpp", "ClipweaveLib::X::y", 12, "msg: m\nfile: f.cpp\nfunction: ClipweaveLib::X::y\nline: 12\n"},
      {"m", "f.cpp", "g", 0, "msg: m\nfile: f.cpp\nfunction: g\n"},
      {nullptr, "f.cpp", nullptr, -3, "file: f.cpp\nline: -3\n"},
      {"two\nlines", nullptr, nullptr, 0, "msg: two\nlines\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(reportOf(c.message, c.file, c.function, c.line), c.report);
}

TEST(ThrowException, ThrowsExactlyARuntimeError) {
  try {
    ClipweaveLib::throwException("m", nullptr, nullptr, 0);
  } catch (const std::exception& error) {
    // The handler catches by reference to the base, so typeid gives the dynamic type. A handler
    // for runtime_error would accept derived classes too and prove less.
    EXPECT_EQ(typeid(error), typeid(std::runtime_error));
    return;
  }
  // Reached only when nothing was thrown, as the handler returns.
  FAIL();
}

TEST(MessageText, DescribesFailingCodesOnly) {
  EXPECT_EQ(ClipweaveLib::getMessageWStr(S_OK), L"");
  // S_FALSE is a success code, so it has no description either.
  EXPECT_EQ(ClipweaveLib::getMessageWStr(S_FALSE), L"");
  EXPECT_EQ(ClipweaveLib::getMessageWStr(E_POINTER), L"HRESULT: Invalid pointer. (0x80004003)\n");
  EXPECT_EQ(ClipweaveLib::getMessageNStr(E_OUTOFMEMORY),
            "HRESULT: Not enough memory is available to complete this operation. (0x8007000e)\n");
  // No text for the code: the bare hexadecimal form, without parentheses.
  EXPECT_EQ(ClipweaveLib::getMessageNStr(static_cast<HRESULT>(0x8BADF00D)), "HRESULT: 0x8badf00d\n");
}

// The step and a line feed come first, then the description, which is empty for success codes,
// then one more line feed. A success therefore still ends in two line feeds.
TEST(MessageText, StepMessageIsStepDescriptionAndOneMoreLineFeed) {
  EXPECT_EQ(ClipweaveLib::toString(S_OK, "Run"), "Run\n\n");
  EXPECT_EQ(ClipweaveLib::toString(S_FALSE, "Run"), "Run\n\n");
  EXPECT_EQ(ClipweaveLib::toString(E_FAIL, "Run"), "Run\nHRESULT: Unspecified error. (0x80004005)\n\n");
}

TEST(RaisingConvention, ResultFailureReportHasTwoEmptyLinesBeforeTheFile) {
  std::string report;
  int line = 0;
  try {
    // The check must stay on the very next line, or the expected number is off.
    line = __LINE__ + 1;
    CLIPWEAVE_CHECK(E_FAIL, "Run");
  } catch (const std::runtime_error& error) {
    report = error.what();
  }
  // Three line feeds follow the description: its own, the one that ends the step message and the
  // one that ends the "msg" line. "{anonymous}" is GCC's spelling of an unnamed namespace.
  EXPECT_EQ(report, "msg: Run\nHRESULT: Unspecified error. (0x80004005)\n\n\nfile: tests/library/error_reporting_test.cpp\n"
                    "function: {anonymous}::RaisingConvention_ResultFailureReportHasTwoEmptyLinesBeforeTheFile_Test::TestBody\n"
                    "line: " + std::to_string(line) + "\n");
}

TEST(RaisingConvention, FunctionNamesAreNamespaceQualifiedWithoutSignature) {
  EXPECT_EQ(ClipweaveLib::qualifiedFunctionName("void ClipweaveLib::MediaFile::initialize(const ClipweaveLib::InputFile&)"),
            "ClipweaveLib::MediaFile::initialize");
  EXPECT_EQ(ClipweaveLib::qualifiedFunctionName("ClipweaveLib::MediaFile::MediaFile(const ClipweaveLib::InputFile&)"),
            "ClipweaveLib::MediaFile::MediaFile");
  // The return type has a space inside its template arguments, so cutting at the first space would
  // leave part of the type in the name.
  EXPECT_EQ(ClipweaveLib::qualifiedFunctionName("std::vector<std::pair<int, int> > ClipweaveLib::findPin(int)"),
            "ClipweaveLib::findPin");
}

}  // namespace
