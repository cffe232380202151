// SPDX-License-Identifier: LGPL-2.1-or-later
// Filters the graph puts between two pins that refuse each other.
#pragma once
#include "../../com/guid.h"

// Any uncompressed picture layout to bottom-up RGB24 or RGB32, same size.
inline constexpr CLSID CLSID_Colour = makeGuid("cc5dbd52-e325-4d54-8168-764333661d0a");
