// SPDX-License-Identifier: LGPL-2.1-or-later
// The signals that stop a run: SIGINT, SIGTERM and SIGHUP each ask it to finish its file and
// stop; a second one while it finishes ends the process at once, and the unfinished file,
// which has no name yet, goes with it.
#pragma once

void catchStopSignals();
// The first stopping signal that came; 0 while none did.
int stopSignal();
// "SIGTERM" and the like.
const char* signalName(int signal);
