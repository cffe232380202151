// SPDX-License-Identifier: LGPL-2.1-or-later
// Pictures in windows: what video renderers show. A picture is 32-bit BGRX pixels, rows
// top-down, put into a rectangle of a window's client area. A hosted window hands it to its
// host; a plain window keeps its client area in memory, so tests and front ends can look at
// what was shown.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "../platform_api.h"
#include "window.h"

// Copies a picture of destination's size (`stride` bytes a row) into `destination` of the
// client area, clipped to it. Any thread. FALSE when the window no longer exists.
PLATFORM_API BOOL PresentPicture(HWND window, const RECT& destination, const std::uint8_t* bgrx, int stride);

// A plain window's client area as presented so far: black where nothing was.
struct PresentedPicture {
  LONG width = 0;
  LONG height = 0;
  std::vector<std::uint32_t> pixels;  // width * height, rows top-down, 0x00RRGGBB
  unsigned long presentations = 0;    // pictures presented since the window was made
};
PLATFORM_API BOOL GetPresentedPicture(HWND window, PresentedPicture* picture);

// Called after each picture reached the window, on the presenting thread, with the picture
// as it was given; an empty function removes it. For tests that check every picture.
using PresentListener = std::function<void(const RECT& destination, const std::uint8_t* bgrx, int stride)>;
PLATFORM_API BOOL SetPresentListener(HWND window, PresentListener listener);
