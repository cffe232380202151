// SPDX-License-Identifier: LGPL-2.1-or-later
// Marks what libClipweave.so exports; everything else is hidden.
#pragma once
#define CLIPWEAVE_API __attribute__((visibility("default")))
