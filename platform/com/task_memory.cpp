// SPDX-License-Identifier: LGPL-2.1-or-later
#include "task_memory.h"

#include <cstdlib>
#include <cwchar>

#include "hresult.h"

// Task memory is the C heap here. A request for 0 bytes becomes 1, so a null result means only
// that the allocation failed.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(void* block) { std::free(block); }

HRESULT copyToTaskMemory(std::wstring_view text, wchar_t** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*copy == nullptr) return E_OUTOFMEMORY;
  // The view need not be terminated, so its length decides the copy and the terminator is written
  // after it.
  std::wmemcpy(*copy, text.data(), text.size());
  (*copy)[text.size()] = L'\0';
  return S_OK;
}
