// SPDX-License-Identifier: LGPL-2.1-or-later
// --preview as a module of its own, which the command line loads only for it: with the preview
// come the Qt window host and Qt, which writing a file does without.
#include "preview.h"
#include "preview_module.h"
#include "progress.h"

extern "C" __attribute__((visibility("default"))) int clipweave_preview(const Options& options, int argc,
                                                                        char** argv, ProgressReport* report) {
  Progress::configure(options.quiet, report);
  return preview(options, argc, argv);
}
