// SPDX-License-Identifier: LGPL-2.1-or-later
// What the multiplexer filters share: the filter that queues each input's samples, interleaves
// them in time order and writes them on a thread of its own through the muxer of its
// container. Each container is a kind of it.
#pragma once
#include <memory>

#include "avi_mux.h"

namespace media {
class Muxer;
}

struct MultiplexerKind {
  const wchar_t* name;        // the filter's
  const wchar_t* outputName;  // its output pin's
  CLSID clsid;
  GUID subtype;  // of the byte stream it puts out
  bool (*accepts)(const AM_MEDIA_TYPE& type);
  std::unique_ptr<media::Muxer> (*make)();
};

// A class factory's work for a multiplexer of `kind`, which outlives every filter made.
HRESULT createMultiplexer(const MultiplexerKind& kind, IUnknown* outer, REFIID iid, void** object);
