// SPDX-License-Identifier: LGPL-2.1-or-later
#include "file_identity.h"

#include <sys/stat.h>

#include "text.h"

// Compares what stat reports after following symbolic links; if either stat fails, the answer is
// false, even for equal strings.
bool isSameFile(const std::wstring& a, const std::wstring& b) {
  struct stat first{}, second{};
  if (::stat(toUtf8(a).c_str(), &first) != 0 || ::stat(toUtf8(b).c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
