// SPDX-License-Identifier: LGPL-2.1-or-later
// The sound renderer: plays PCM through the sound device (SDL2's audio subsystem, with
// SDL_AUDIODRIVER and SDL's other settings as SDL documents them), or, where no device can be
// opened, to a null output paced by the system clock. It is the graph's reference clock: it
// answers IReferenceClock with a clock that keeps the time of what the device has played.
#pragma once
#include "../filter.h"

inline constexpr CLSID CLSID_DSoundRender = makeGuid("5c8a782a-5025-4984-bc07-746d4dac51cc");
// The same filter, under the name of the default device's renderer.
inline constexpr CLSID CLSID_DefaultDirectSoundRenderer = makeGuid("d9822613-afec-4051-839d-147a0d8842a6");
