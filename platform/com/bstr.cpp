// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "com_error.h"

// Layout: a 32-bit character count, then the characters and a terminator.
BSTR SysAllocStringLen(const wchar_t* text, UINT length) {
  // The count takes one whole wchar_t slot. With 4-byte wide characters, "abc" needs 4 + 4 × 4 =
  // 20 bytes.
  void* block = std::malloc(sizeof(wchar_t) + (std::size_t(length) + 1) * sizeof(wchar_t));
  if (block == nullptr) return nullptr;
  *static_cast<std::uint32_t*>(block) = length;
  // Callers see the first character, not the block's start, so freeing and measuring step back one
  // slot. Only strings allocated here may go to those functions.
  BSTR result = static_cast<wchar_t*>(block) + 1;
  if (text != nullptr)
    std::wmemcpy(result, text, length);
  else
    std::wmemset(result, L'\0', length);
  result[length] = L'\0';
  return result;
}

BSTR SysAllocString(const wchar_t* text) {
  // Stops at the first zero; text with zeros inside needs SysAllocStringLen.
  return text == nullptr ? nullptr : SysAllocStringLen(text, UINT(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(text - 1);
}

UINT SysStringLen(BSTR text) {
  return text == nullptr ? 0 : *reinterpret_cast<std::uint32_t*>(text - 1);
}

namespace {
BSTR allocateOrThrow(const wchar_t* text, std::size_t length) {
  BSTR result = SysAllocStringLen(text, UINT(length));
  if (result == nullptr) _com_issue_error(E_OUTOFMEMORY);
  return result;
}
}  // namespace

// Null text stays a null BSTR, while an empty string or view gets a block of length 0.
_bstr_t::_bstr_t(const wchar_t* text)
    : m_text(text ? allocateOrThrow(text, std::wcslen(text)) : nullptr) {}
_bstr_t::_bstr_t(std::wstring_view text) : m_text(allocateOrThrow(text.data(), text.size())) {}
// Copies by the stored length, so embedded zeros survive.
_bstr_t::_bstr_t(const _bstr_t& other)
    : m_text(other.m_text ? allocateOrThrow(other.m_text, other.length()) : nullptr) {}
_bstr_t& _bstr_t::operator=(const _bstr_t& other) {
  if (this != &other) {
    // Allocated before the old text is freed, so a throw leaves this string as it was.
    BSTR copy = other.m_text ? allocateOrThrow(other.m_text, other.length()) : nullptr;
    SysFreeString(m_text);
    m_text = copy;
  }
  return *this;
}
_bstr_t::~_bstr_t() { SysFreeString(m_text); }
BSTR* _bstr_t::GetAddress() {
  SysFreeString(m_text);
  m_text = nullptr;
  return &m_text;
}
// The caller now owns the text and must free it with SysFreeString.
BSTR _bstr_t::Detach() {
  BSTR text = m_text;
  m_text = nullptr;
  return text;
}
