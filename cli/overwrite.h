// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether the output may replace a file already there: never without consent.
#pragma once
#include <string>

enum class Overwrite {
  Ask,     // on a terminal, ask; elsewhere refuse
  Always,  // -y
  Never,   // -n
};

// True when nothing has the name, or the policy (or the user, asked on the terminal) allows
// replacing it; otherwise `problem` says why not.
bool mayWrite(const std::string& output, Overwrite policy, std::string& problem);
