// SPDX-License-Identifier: LGPL-2.1-or-later
// ClipweaveTest: the dialog program that drives the library by hand.
#include "ClipweaveTest.h"

CClipweaveTestApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
