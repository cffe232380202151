// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hresult.h"

#include <algorithm>
#include <cwchar>
#include <unordered_map>

namespace {

// Our own wordings for the codes the platform produces.
const std::unordered_map<HRESULT, const wchar_t*>& errorTexts() {
  // Built on the first call and kept until the program ends; C++ runs this initialisation once
  // even if several threads arrive together. The values point to string literals, so the map
  // copies no text and the pointers stay valid. List a code once, as the map keeps one text per
  // key. Some codes in hresult.h have no entry, among them VFW_E_NO_COLOR_KEY_SET and
  // VFW_E_NO_FULLSCREEN. For them AMGetErrorTextW returns 0 and _com_error::ErrorMessage shows the
  // number, such as "Unknown error 0x8004023a".
  static const std::unordered_map<HRESULT, const wchar_t*> texts{
      {E_NOTIMPL, L"Not implemented."},
      {E_NOINTERFACE, L"No such interface supported."},
      {E_POINTER, L"Invalid pointer."},
      {E_ABORT, L"Operation aborted."},
      {E_FAIL, L"Unspecified error."},
      {E_UNEXPECTED, L"Catastrophic failure."},
      {E_ACCESSDENIED, L"Access is denied."},
      {E_HANDLE, L"The handle is invalid."},
      {E_OUTOFMEMORY, L"Not enough memory is available to complete this operation."},
      {E_INVALIDARG, L"The parameter is incorrect."},
      {CLASS_E_NOAGGREGATION, L"Class does not support aggregation."},
      {CLASS_E_CLASSNOTAVAILABLE, L"Class is not available."},
      {REGDB_E_CLASSNOTREG, L"Class not registered."},
      {MK_E_UNAVAILABLE, L"Operation unavailable."},
      {HRESULT_FILE_NOT_FOUND, L"The system cannot find the file specified."},
      {HRESULT_PATH_NOT_FOUND, L"The system cannot find the path specified."},
      {HRESULT_WRITE_FAULT, L"The system cannot write to the specified device."},
      {HRESULT_READ_FAULT, L"The system cannot read from the specified device."},
      {HRESULT_DISK_FULL, L"There is not enough space on the disk."},
      {HRESULT_DIRECTORY, L"The file name is a directory, not a file."},
      {HRESULT_INVALID_NAME, L"The file name or path is incorrect."},
      {VFW_E_INVALIDMEDIATYPE, L"The specified media type is invalid."},
      {VFW_E_INVALIDSUBTYPE, L"The specified media subtype is invalid."},
      {VFW_E_NEED_OWNER, L"This object can only be created as an aggregated object."},
      {VFW_E_ENUM_OUT_OF_SYNC, L"The enumerator has become invalid."},
      {VFW_E_ALREADY_CONNECTED, L"At least one of the pins involved in the operation is already connected."},
      {VFW_E_FILTER_ACTIVE, L"This operation cannot be performed because the filter is active."},
      {VFW_E_NO_ACCEPTABLE_TYPES, L"One of the specified pins supports no media types."},
      {VFW_E_INVALID_DIRECTION, L"Two pins of the same direction cannot be connected together."},
      {VFW_E_NOT_CONNECTED, L"The operation cannot be performed because the pins are not connected."},
      {VFW_E_NO_ALLOCATOR, L"No sample buffer allocator is available."},
      {VFW_E_RUNTIME_ERROR, L"A run-time error occurred."},
      {VFW_E_BUFFER_NOTSET, L"No buffer space has been set."},
      {VFW_E_BUFFER_OVERFLOW, L"The buffer is not big enough."},
      {VFW_E_BADALIGN, L"An invalid alignment was specified."},
      {VFW_E_ALREADY_COMMITTED, L"Cannot change allocated memory while the filter is active."},
      {VFW_E_BUFFERS_OUTSTANDING, L"One or more buffers are still active."},
      {VFW_E_NOT_COMMITTED, L"Cannot allocate a sample when the allocator is not active."},
      {VFW_E_SIZENOTSET, L"Cannot allocate memory because no size has been set."},
      {VFW_E_NO_CLOCK, L"Cannot lock for synchronization because no clock has been defined."},
      {VFW_E_NO_SINK, L"Quality messages could not be sent because no quality sink has been defined."},
      {VFW_E_NO_INTERFACE, L"A required interface has not been implemented."},
      {VFW_E_NOT_FOUND, L"An object or name was not found."},
      {VFW_E_CANNOT_CONNECT, L"No combination of intermediate filters could be found to make the connection."},
      {VFW_E_CANNOT_RENDER, L"No combination of filters could be found to render the stream."},
      {VFW_E_CHANGING_FORMAT, L"Could not change formats dynamically."},
      {VFW_E_STATE_CHANGED, L"The state changed while waiting to process the sample."},
      {VFW_E_NOT_STOPPED, L"The operation could not be performed because the filter is not stopped."},
      {VFW_E_NOT_PAUSED, L"The operation could not be performed because the filter is not paused."},
      {VFW_E_NOT_RUNNING, L"The operation could not be performed because the filter is not running."},
      {VFW_E_WRONG_STATE, L"The operation could not be performed because the filter is in the wrong state."},
      {VFW_E_START_TIME_AFTER_END, L"The sample start time is after the sample end time."},
      {VFW_E_INVALID_RECT, L"The supplied rectangle is invalid."},
      {VFW_E_TYPE_NOT_ACCEPTED, L"This pin cannot use the supplied media type."},
      {VFW_E_SAMPLE_REJECTED, L"This sample cannot be rendered."},
      {VFW_E_SAMPLE_REJECTED_EOS, L"This sample cannot be rendered because the end of the stream has been reached."},
      {VFW_E_DUPLICATE_NAME, L"An attempt to add a filter with a duplicate name failed."},
      {VFW_E_TIMEOUT, L"A time-out has expired."},
      {VFW_E_INVALID_FILE_FORMAT, L"The file format is invalid: the file is damaged or incomplete."},
      {VFW_E_ENUM_OUT_OF_RANGE, L"The list has already been exhausted."},
      {VFW_E_CIRCULAR_GRAPH, L"The filter graph is circular."},
      {VFW_E_NOT_ALLOWED_TO_SAVE, L"Updates are not allowed in this state."},
      {VFW_E_TIME_ALREADY_PASSED, L"An attempt was made to schedule a command for a time in the past."},
      {VFW_E_ALREADY_CANCELLED, L"The queued command has already been canceled."},
      {VFW_E_CORRUPT_GRAPH_FILE, L"The graph file is corrupt."},
      {VFW_E_ADVISE_ALREADY_SET, L"An advise link already exists."},
      {VFW_E_NO_ADVISE_SET, L"No advise link has been set."},
      {VFW_E_UNKNOWN_FILE_TYPE, L"The media type of this file is not recognized."},
      {VFW_E_CANNOT_LOAD_SOURCE_FILTER, L"The source filter for this file could not be loaded."},
      {VFW_E_FILE_TOO_SHORT, L"The file is empty or too short to hold media."},
      {VFW_E_INVALID_FILE_VERSION, L"The file's version number is invalid."},
      {VFW_E_SAMPLE_TIME_NOT_SET, L"The sample carries no time stamp."},
      {VFW_E_MEDIA_TIME_NOT_SET, L"The sample carries no media time."},
      {VFW_E_BUFFER_UNDERFLOW, L"The buffer is too small for the data."},
      {VFW_E_UNSUPPORTED_STREAM, L"The file holds a stream that cannot be played: its format is not supported."},
      {VFW_E_NO_DECOMPRESSOR, L"No decompressor could be found for the stream."},
      {VFW_E_NO_AUDIO_HARDWARE, L"No audio hardware is available, or the hardware is not responding."},
      {VFW_E_BAD_VIDEOCX, L"The video format could not be converted."},
      {CLIPWEAVE_E_OUTPUT_IS_INPUT, L"The output file is one of the input files; writing it would destroy that input."},
      {CLIPWEAVE_E_MPEG4_TOO_LARGE, L"The picture is too large for MPEG-4, which codes at most 8191 by 8191 pixels."},
  };
  // Handed out by const reference, so lookups share the one map and cannot add to it.
  return texts;
}

}  // namespace

// Looks the exact code up in errorTexts and copies its text, cut to fit. E_POINTER with room for
// 160 yields "Invalid pointer." and 16; with room for 8 it yields "Invalid" and 7. The count
// leaves out the terminator. A code that differs in any bit from the listed ones has no text, and
// neither have S_OK and the other success codes, since the table holds failures only.
DWORD AMGetErrorTextW(HRESULT code, WCHAR* buffer, DWORD maxLength) {
  // Both checks come before any write. A zero maxLength must stop here, because maxLength - 1
  // below would wrap round to a huge count and let the copy run past the buffer.
  if (buffer == nullptr || maxLength == 0) return 0;
  const auto& texts = errorTexts();
  // Keys are signed: E_FAIL, 0x80004005, is stored and searched for as -2147467259.
  auto it = texts.find(code);
  // The buffer is left untouched for an unlisted code, so a caller must test for 0 before reading
  // it, as _com_error::ErrorMessage does before it formats its own text.
  if (it == texts.end()) return 0;
  // One place is kept for the terminator. The listed texts are all well under 159 characters, so
  // ErrorMessage's buffer of 160 cuts none of them; a longer entry would be cut without notice.
  // With maxLength 1 the length is 0, the same result as for a code without text. size_t is named
  // because std::min needs both arguments in one type.
  const std::size_t length = std::min<std::size_t>(std::wcslen(it->second), maxLength - 1);
  // Copies the characters alone, since a text that was cut has no terminator at this point to
  // bring along.
  std::wmemcpy(buffer, it->second, length);
  // length is at most maxLength - 1, so this write stays inside the buffer even when the text
  // fills it.
  buffer[length] = L'\0';
  // The narrowing loses nothing, as length is below maxLength, itself a DWORD.
  return static_cast<DWORD>(length);
}
