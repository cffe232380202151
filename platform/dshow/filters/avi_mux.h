// SPDX-License-Identifier: LGPL-2.1-or-later
// The AVI multiplexer: any number of audio and video inputs into one RIFF AVI byte stream.
#pragma once
#include "../filter.h"

inline constexpr CLSID CLSID_AviDest = makeGuid("cc5dbd52-e325-4d54-8168-764333661d04");

enum InterleavingMode {
  INTERLEAVE_NONE = 0,           // each sample written as it comes
  INTERLEAVE_CAPTURE = 1,        // as it comes, too: inputs are live
  INTERLEAVE_FULL = 2,           // strictly in time order over all inputs
  INTERLEAVE_NONE_BUFFERED = 3,
};

DECLARE_INTERFACE_IID(IConfigInterleaving, "2202e123-070a-4aa8-9d49-38385b8b5314");
struct IConfigInterleaving : IUnknown {
  STDMETHOD(put_Mode)(InterleavingMode mode) PURE;
  STDMETHOD(get_Mode)(InterleavingMode* mode) PURE;
  STDMETHOD(put_Interleaving)(const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) PURE;
  STDMETHOD(get_Interleaving)(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) PURE;
};
