// SPDX-License-Identifier: LGPL-2.1-or-later
// The library-wide message list: messages traced while a graph runs, kept for the log file
// that cleaning up a job writes. g_messagesLock guards g_messages for every thread and job.
#pragma once
#include <string>
#include <vector>

#include <Clipweave/Export.h>
#include <platform/win32/sync.h>

namespace ClipweaveLib {

extern CLIPWEAVE_API std::vector<std::wstring> g_messages;  // oldest first
extern CLIPWEAVE_API CCriticalSection g_messagesLock;

// Appends the message to g_messages and writes a line feed and the message to the debugger
// output, both under the lock, so messages of two threads never interleave.
CLIPWEAVE_API void outputDebugMessage(const std::wstring& message);

// Writes g_messages to the file, each message followed by a line end, every line feed as
// CR LF and each character as one byte (see MessageList.cpp); no byte-order mark. With no
// messages the file is neither created nor touched. Failures are given up silently.
CLIPWEAVE_API void writeLogFile(const std::wstring& fileName);

}  // namespace ClipweaveLib
