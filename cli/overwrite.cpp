// SPDX-License-Identifier: LGPL-2.1-or-later
#include "overwrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Decides whether an output path may be written, settling what it can before asking: a name that
// cannot be found or -y, then a device, then -n. Only then is the user asked, and only if standard
// input is a terminal, so a script is refused instead of left waiting. Each refusal sets the
// problem; end of input or any answer but y or yes refuses.
bool mayWrite(const std::string& output, Overwrite policy, std::string& problem) {
  struct stat status{};
  // A link counts as there, even one that leads nowhere.
  if (::lstat(output.c_str(), &status) != 0 || policy == Overwrite::Always) return true;
  // A device is written, not replaced (/dev/null).
  if (::stat(output.c_str(), &status) == 0 && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) return true;
  const std::string quoted = "'" + output + "'";
  if (policy == Overwrite::Never) {
    problem = "output " + quoted + " exists; not overwritten (-n)";
    return false;
  }
  if (::isatty(STDIN_FILENO) == 0) {
    problem = "output " + quoted + " exists; give -y to overwrite it";
    return false;
  }
  std::fprintf(stderr, "File %s exists. Overwrite? [y/N] ", quoted.c_str());
  std::fflush(stderr);
  char answer[64] = "";
  if (std::fgets(answer, sizeof answer, stdin) != nullptr && (answer[0] == 'y' || answer[0] == 'Y') &&
      (std::strchr("\n", answer[1]) != nullptr || std::strcmp(answer + 1, "es\n") == 0 ||
       std::strcmp(answer + 1, "ES\n") == 0))
    return true;
  problem = "output " + quoted + " exists; not overwritten";
  return false;
}
