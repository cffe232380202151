// SPDX-License-Identifier: LGPL-2.1-or-later
// Export macro of libclipweave-platform.so: everything else stays hidden.
#pragma once
#define PLATFORM_API __attribute__((visibility("default")))
