// SPDX-License-Identifier: LGPL-2.1-or-later
// Result codes and their texts.
#pragma once
#include "../platform_api.h"
#include "types.h"

using HRESULT = std::int32_t;

// The top bit of a result code marks failure, and in a signed 32-bit value that bit is the sign.
// Every code from 0 up therefore counts as success, including S_FALSE and the VFW_S_ codes. Where
// those mean something different from S_OK, compare with the code itself: IMoniker::IsEqual
// answers S_FALSE for different names, which passes this test.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
// The exact opposite of SUCCEEDED: E_FAIL is negative as an int32_t, so it fails, while S_FALSE
// does not.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Joins the failure bit, the facility from bit 16 up and the code in the low 16 bits: facility 7
// with code 2 gives 0x80070002. Nothing is masked here, so a code above 0xFFFF would spill into
// the facility; the caller must keep it in range.
constexpr HRESULT MAKE_HRESULT_FAILURE(unsigned facility, unsigned code) {
  // The parts are joined as unsigned, where the top bit is an ordinary bit; the cast then keeps
  // the pattern and makes the value negative, as FAILED expects.
  return static_cast<HRESULT>(0x80000000u | (facility << 16) | code);
}
// Error 0 means no error and becomes S_OK, not a failure with code 0. Any other number keeps its
// low 16 bits under facility 7, so error 5 gives 0x80070005, the value of E_ACCESSDENIED. The mask
// keeps larger numbers from changing the facility bits.
constexpr HRESULT HRESULT_FROM_WIN32(unsigned long error) {
  return error == 0 ? 0 : MAKE_HRESULT_FAILURE(7, error & 0xFFFF);
}

constexpr HRESULT S_OK = 0;
// A success with a second meaning, such as "not equal" or "fewer items than asked for"; SUCCEEDED
// cannot tell it from S_OK.
constexpr HRESULT S_FALSE = 1;

// The literal is too large for a signed 32-bit integer, so the cast is written out to turn the
// pattern into the negative value.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
// This and the next three have the values HRESULT_FROM_WIN32 gives for errors 5, 6, 14 and 87, so
// a converted system error compares equal to them.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3);
// The top bit is clear, so this passes SUCCEEDED; a caller that cares about the duplicate must
// compare with it.
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;  // registered again under a name in use

// File system failures, as the home platform reports them.
constexpr HRESULT HRESULT_FILE_NOT_FOUND = HRESULT_FROM_WIN32(2);    // ERROR_FILE_NOT_FOUND
constexpr HRESULT HRESULT_PATH_NOT_FOUND = HRESULT_FROM_WIN32(3);    // ERROR_PATH_NOT_FOUND
constexpr HRESULT HRESULT_WRITE_FAULT = HRESULT_FROM_WIN32(29);      // ERROR_WRITE_FAULT
constexpr HRESULT HRESULT_READ_FAULT = HRESULT_FROM_WIN32(30);       // ERROR_READ_FAULT
constexpr HRESULT HRESULT_DISK_FULL = HRESULT_FROM_WIN32(112);       // ERROR_DISK_FULL
// 267 is 0x10B, so the value is 0x8007010B.
constexpr HRESULT HRESULT_DIRECTORY = HRESULT_FROM_WIN32(267);       // ERROR_DIRECTORY
constexpr HRESULT HRESULT_INVALID_NAME = HRESULT_FROM_WIN32(123);    // ERROR_INVALID_NAME

// Media platform codes (facility 4).
constexpr HRESULT S_WARN_OUTPUTRESET = 0x00009DD4;
// Facility 4 without the failure bit: a loop that stops on FAILED alone would not stop on this
// code.
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
// Has the same low 16 bits as VFW_E_DUPLICATE_NAME, 0x022D; only the top bit tells the success
// from the failure.
constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
// Counts as success, so SUCCEEDED alone does not show that the state has been reached.
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;  // a filter is still on its way to the state
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
constexpr HRESULT VFW_E_INVALIDSUBTYPE = static_cast<HRESULT>(0x80040201);
constexpr HRESULT VFW_E_NEED_OWNER = static_cast<HRESULT>(0x80040202);
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = static_cast<HRESULT>(0x80040203);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
constexpr HRESULT VFW_E_FILTER_ACTIVE = static_cast<HRESULT>(0x80040205);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020A);
constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020B);
constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020C);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020D);
constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020E);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020F);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210);
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211);
constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212);
constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213);
constexpr HRESULT VFW_E_NO_SINK = static_cast<HRESULT>(0x80040214);
constexpr HRESULT VFW_E_NO_INTERFACE = static_cast<HRESULT>(0x80040215);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
constexpr HRESULT VFW_E_CHANGING_FORMAT = static_cast<HRESULT>(0x80040219);
// This code and the next two have no entry in the text table, so AMGetErrorTextW returns 0 for
// them.
constexpr HRESULT VFW_E_NO_COLOR_KEY_SET = static_cast<HRESULT>(0x8004021A);
constexpr HRESULT VFW_E_NOT_OVERLAY_CONNECTION = static_cast<HRESULT>(0x8004021B);
constexpr HRESULT VFW_E_NOT_SAMPLE_CONNECTION = static_cast<HRESULT>(0x8004021C);
constexpr HRESULT VFW_E_STATE_CHANGED = static_cast<HRESULT>(0x80040223);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224);
constexpr HRESULT VFW_E_NOT_PAUSED = static_cast<HRESULT>(0x80040225);
constexpr HRESULT VFW_E_NOT_RUNNING = static_cast<HRESULT>(0x80040226);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
constexpr HRESULT VFW_E_START_TIME_AFTER_END = static_cast<HRESULT>(0x80040228);
constexpr HRESULT VFW_E_INVALID_RECT = static_cast<HRESULT>(0x80040229);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022B);
constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = static_cast<HRESULT>(0x8004022C);
constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004022D);
constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022E);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022F);
constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = static_cast<HRESULT>(0x80040230);
constexpr HRESULT VFW_E_CIRCULAR_GRAPH = static_cast<HRESULT>(0x80040231);
constexpr HRESULT VFW_E_NOT_ALLOWED_TO_SAVE = static_cast<HRESULT>(0x80040232);
constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = static_cast<HRESULT>(0x80040233);
constexpr HRESULT VFW_E_ALREADY_CANCELLED = static_cast<HRESULT>(0x80040234);
constexpr HRESULT VFW_E_CORRUPT_GRAPH_FILE = static_cast<HRESULT>(0x80040235);
constexpr HRESULT VFW_E_ADVISE_ALREADY_SET = static_cast<HRESULT>(0x80040236);
constexpr HRESULT VFW_E_NO_MODEX_AVAILABLE = static_cast<HRESULT>(0x80040238);
constexpr HRESULT VFW_E_NO_ADVISE_SET = static_cast<HRESULT>(0x80040239);
constexpr HRESULT VFW_E_NO_FULLSCREEN = static_cast<HRESULT>(0x8004023A);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240);
constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = static_cast<HRESULT>(0x80040241);
constexpr HRESULT VFW_E_FILE_TOO_SHORT = static_cast<HRESULT>(0x80040243);
constexpr HRESULT VFW_E_INVALID_FILE_VERSION = static_cast<HRESULT>(0x80040244);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249);
constexpr HRESULT VFW_E_BUFFER_UNDERFLOW = static_cast<HRESULT>(0x80040251);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040252);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265);
constexpr HRESULT VFW_E_NO_DECOMPRESSOR = static_cast<HRESULT>(0x80040269);
constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = static_cast<HRESULT>(0x8004026C);
constexpr HRESULT VFW_E_BAD_VIDEOCX = static_cast<HRESULT>(0x8004027D);
// Also without a text; ErrorMessage gives "Unknown error 0x80040310".
constexpr HRESULT VFW_E_CODECAPI_LINEAR_RANGE = static_cast<HRESULT>(0x80040310);

// Codes of our own, beyond the home platform's.
constexpr HRESULT CLIPWEAVE_E_OUTPUT_IS_INPUT = static_cast<HRESULT>(0x80040400);  // writing would destroy an input
// Thirteen bits hold at most 2^13 - 1 = 8191, the limit its text names. A further code of our own
// needs a value no other constant here uses, because callers and the text table tell codes apart
// by value alone.
constexpr HRESULT CLIPWEAVE_E_MPEG4_TOO_LARGE = static_cast<HRESULT>(0x80040401);  // past MPEG-4's 13-bit sizes

// Fills `buffer` (room for `maxLength` wide characters, terminator included) with the text of
// `code` and returns its length, or returns 0 when there is no text for the code.
PLATFORM_API DWORD AMGetErrorTextW(HRESULT code, WCHAR* buffer, DWORD maxLength);
