// SPDX-License-Identifier: LGPL-2.1-or-later
// What the command line says when a run fails: which file, what went wrong in plain words,
// and the library's step and code on the same line.
#pragma once
#include <string>

#include "options.h"

// Checked before the library sees them: each input must be a readable file and the output's
// folder a folder. Empty when all is well, otherwise the one line to print.
std::string checkFiles(const Options& options);

// The library error's text as one line, naming the output for the steps that write it; the
// source file, function and line follow only when `whereToo`.
std::string describeFailure(const std::string& libraryText, const Options& options, bool whereToo);
