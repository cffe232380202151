// SPDX-License-Identifier: LGPL-2.1-or-later
// Times on the command line, written as ffmpeg takes them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "[-][HH:]MM:SS[.m...]" (minutes and seconds below 60, one or two digits each, hours of any
// length) or "[-]S+[.m...]" seconds, the latter with an optional unit "s", "ms" or "us".
// Digits past the microsecond are dropped, as ffmpeg does. Microseconds; nothing when the
// text is no time or too large.
std::optional<std::int64_t> parseTime(std::string_view text);

// "HH:MM:SS.mmm", as the notes and the progress report show a time.
std::string formatTime(std::int64_t microseconds);
