// SPDX-License-Identifier: LGPL-2.1-or-later
#include "time_syntax.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// Converts between time text and signed microseconds. parseTime reads whole numbers between
// colons, folds them into seconds, adds the fraction and applies a unit; text left over after that
// makes it fail. This bound leaves a second spare, so seconds times 1000000 plus a fraction still
// fits in 64 bits.
constexpr std::int64_t kMaxSeconds = INT64_MAX / 1'000'000 - 1;

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A run of digits at `at`, at most `limit` of them (0: any number); false past kMaxSeconds.
bool number(std::string_view text, std::size_t& at, std::size_t limit, std::int64_t& value) {
  const std::size_t first = at;
  value = 0;
  while (at < text.size() && digit(text[at]) && (limit == 0 || at - first < limit)) {
    value = value * 10 + (text[at++] - '0');
    if (value > kMaxSeconds) return false;
  }
  return at > first;
}

}  // namespace

std::optional<std::int64_t> parseTime(std::string_view text) {
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  // Fields separated by colons: one is seconds, two are MM:SS, three HH:MM:SS.
  std::vector<std::int64_t> fields;
  for (;;) {
    std::int64_t value;
    const bool sexagesimal = !fields.empty();
    // Later fields stop after two digits, so in 1:234 the 4 stays behind and is refused as a unit.
    if (!number(text, at, sexagesimal ? 2 : 0, value)) return std::nullopt;
    fields.push_back(value);
    if (at >= text.size() || text[at] != ':' || fields.size() == 3) break;
    ++at;
  }
  std::int64_t seconds = 0;
  if (fields.size() == 1) {
    seconds = fields[0];
  } else {
    // The first of two fields is minutes and so below 60 too; hours have no bound.
    for (std::size_t i = fields.size() == 2 ? 0 : 1; i < fields.size(); ++i)
      if (fields[i] > 59) return std::nullopt;
    for (std::int64_t field : fields) {
      // Tested before multiplying, so the result can neither overflow nor pass kMaxSeconds.
      if (seconds > (kMaxSeconds - field) / 60) return std::nullopt;
      seconds = seconds * 60 + field;
    }
  }
  std::int64_t micro = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    // place reaches 0 after six digits; further ones are consumed but add nothing, so 0.1234567
    // gives 123456.
    for (std::int64_t place = 100'000; at < text.size() && digit(text[at]); ++at, place /= 10)
      micro += place * (text[at] - '0');
  }
  std::int64_t total = seconds * 1'000'000 + micro;
  const std::string_view unit = text.substr(at);
  if (!unit.empty()) {
    if (fields.size() != 1) return std::nullopt;
    // total was scaled as if the number were seconds, so 1500ms is 1500000000 / 1000 = 1500000
    // microseconds.
    if (unit == "ms")
      total /= 1000;
    else if (unit == "us")
      total /= 1'000'000;
    else if (unit != "s")
      return std::nullopt;
  }
  return negative ? -total : total;
}

std::string formatTime(std::int64_t microseconds) {
  const bool negative = microseconds < 0;
  // Unsigned negation also covers INT64_MIN, whose magnitude does not fit in an int64_t.
  const std::uint64_t magnitude = negative ? 0 - std::uint64_t(microseconds) : std::uint64_t(microseconds);
  // Rounding comes before the split so that it carries: 59999600 becomes 60000 ms and prints as
  // 00:01:00.000.
  const std::uint64_t millis = (magnitude + 500) / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                static_cast<unsigned long long>(millis / 3'600'000), static_cast<unsigned long long>(millis / 60'000 % 60),
                static_cast<unsigned long long>(millis / 1000 % 60), static_cast<unsigned long long>(millis % 1000));
  return text;
}
