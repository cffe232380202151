// SPDX-License-Identifier: LGPL-2.1-or-later
#include "text.h"

namespace {

// Converts between UTF-8 and wide text that holds one code point per wchar_t. Decoding takes one
// checked sequence at a time and escapes a byte that starts none as 0xDC00 plus its value.
// Encoding turns those escapes back into the single bytes before it considers other surrogates,
// which become U+FFFD.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
    // next.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at `s`, or 0 when the byte there starts none.
std::size_t sequenceLength(std::string_view s, char32_t& c) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i) & 0x3F);
  }
  // Rejects overlong forms, values past Unicode's end and encoded surrogates: C0 80 decodes to 0,
  // below the minimum 0x80.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    if (c >= 0xDC80 && c <= 0xDCFF)
      out += char(c - 0xDC00);  // an escaped byte goes back as itself
    else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      appendUtf8(out, 0xFFFD);
    else
      appendUtf8(out, c);
  }
  return out;
}

std::wstring fromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c;
    std::size_t length = sequenceLength(text, c);
    if (length == 0) {
      out += wchar_t(0xDC00 + static_cast<unsigned char>(text[0]));
      // Only one byte is skipped, so decoding resumes at the next: E2 82 41 gives DCE2, DC82 and
      // then 'A'.
      length = 1;
    } else {
      out += wchar_t(c);
    }
    text.remove_prefix(length);
  }
  return out;
}
