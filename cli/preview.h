// SPDX-License-Identifier: LGPL-2.1-or-later
// clipweave --preview: the programme played in a window with sound, in real time.
#pragma once
#include "options.h"

// Exit status: 0 at the programme's end or when the user stops it ("stopped" on standard
// error), 1 without a display or when playing fails (the reason on standard error).
int preview(const Options& options, int argc, char** argv);
