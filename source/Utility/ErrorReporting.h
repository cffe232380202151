// SPDX-License-Identifier: LGPL-2.1-or-later
// The library error: a std::runtime_error whose text reports the failed step, the source
// file, the function and the line.
#pragma once
#include <string>

#include <Clipweave/Export.h>
#include <platform/com/hresult.h>

namespace ClipweaveLib {

// Throws std::runtime_error with "msg: ", "file: ", "function: " and "line: " lines, leaving
// out each line whose argument is null (or 0 for the line).
[[noreturn]] CLIPWEAVE_API void throwException(const char* message, const char* file,
                                               const char* function, int line);
// The step name, a line feed, the code's description and a line feed.
CLIPWEAVE_API std::string toString(HRESULT code, const char* step);
// "HRESULT: <text> (0x<hex>)\n", "HRESULT: 0x<hex>\n" without a text, empty for success.
CLIPWEAVE_API std::wstring getMessageWStr(HRESULT code);
// getMessageWStr with each character cut to its low 8 bits.
CLIPWEAVE_API std::string getMessageNStr(HRESULT code);

// "ClipweaveLib::MediaFile::initialize" from the compiler's full signature.
CLIPWEAVE_API std::string qualifiedFunctionName(const char* prettyFunction);

}  // namespace ClipweaveLib

// Raise sites: the library error with a fixed text, or for a failing result with its step.
#define CLIPWEAVE_RAISE(text)                                                                \
  ::ClipweaveLib::throwException((text), __FILE__,                                          \
                                 ::ClipweaveLib::qualifiedFunctionName(__PRETTY_FUNCTION__) \
                                     .c_str(),                                              \
                                 __LINE__)
#define CLIPWEAVE_CHECK(expression, step)                                 \
  do {                                                                    \
    const HRESULT clipweaveResult_ = (expression);                        \
    if (FAILED(clipweaveResult_))                                         \
      CLIPWEAVE_RAISE(::ClipweaveLib::toString(clipweaveResult_, step).c_str()); \
  } while (0)
