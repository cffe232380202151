// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the command line finds --preview: a module loaded when it is asked for.
#pragma once
#include "options.h"

class ProgressReport;

// The module's entry point, and its file name.
using PreviewEntry = int (*)(const Options& options, int argc, char** argv, ProgressReport* report);
inline constexpr const char* kPreviewEntry = "clipweave_preview";
inline constexpr const char* kPreviewModule = "clipweave-preview.so";

// Loads the module beside the program (a build tree) or in the library folder of its prefix
// (an installation) and plays the programme; 1, with the reason on standard error, when the
// module is not installed or cannot be loaded.
int runPreview(const Options& options, int argc, char** argv, ProgressReport* report);
