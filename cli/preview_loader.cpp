// SPDX-License-Identifier: LGPL-2.1-or-later
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "preview_module.h"

// Takes the program's folder from the /proc/self/exe link, so the working directory and PATH play
// no part, then tries the module paths built from it in order. The first candidate that exists
// decides: if it cannot be loaded or lacks the entry point, the search ends there with 1.
// Otherwise the entry point takes over the run and its result is returned as it is.
int runPreview(const Options& options, int argc, char** argv, ProgressReport* report) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = program.parent_path();
  const std::filesystem::path candidates[] = {
      folder / kPreviewModule,
      folder / ".." / CLIPWEAVE_LIBDIR / "clipweave" / kPreviewModule,
  };
  for (const std::filesystem::path& module : candidates) {
    if (error || !std::filesystem::exists(module, error)) continue;
    // RTLD_NOW resolves the module's functions here, so a missing one is reported below instead of
    // ending the run at its first call.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry = handle != nullptr ? reinterpret_cast<PreviewEntry>(dlsym(handle, kPreviewEntry)) : nullptr;
    if (entry == nullptr) {
      std::fprintf(stderr, "clipweave: --preview cannot load %s: %s\n", module.c_str(), dlerror());
      return 1;
    }
    // The module stays loaded: Qt's threads and exit handlers may run until the process ends.
    return entry(options, argc, argv, report);
  }
  std::fprintf(stderr,
               "clipweave: --preview needs the window preview (%s), which is not installed; it comes with "
               "the package clipweave-test\n",
               (folder.lexically_normal() / ".." / CLIPWEAVE_LIBDIR / "clipweave" / kPreviewModule)
                   .lexically_normal()
                   .c_str());
  return 1;
}
