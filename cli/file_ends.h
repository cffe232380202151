// SPDX-License-Identifier: LGPL-2.1-or-later
// An end past a file's length means "to its end", as a user of ffmpeg's -to expects, rather
// than the black and silence the library pads such a cut with.
#pragma once
#include <vector>

#include <Clipweave/InputFile.h>

// Takes every end past its file's length as that length, with a one-line note on standard
// error unless `quiet`. Throws std::runtime_error when such a file's start lies past its end
// too, and the library's error when a file cannot be read.
void takeEndsWithinFiles(std::vector<ClipweaveLib::InputFile>& files, bool quiet);
