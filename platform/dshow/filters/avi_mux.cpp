// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_AviDest: the AVI multiplexer.
#include "../../com/class_registry.h"
#include "../../media/avi_muxer.h"
#include "multiplexer.h"

namespace {

// Registers the AVI multiplexer: creation passes kAvi, with its names, ids, input check and
// media::AviMuxer factory, to createMultiplexer, which the other container muxes use too.
const MultiplexerKind kAvi{L"AviMux", L"AVI Out", CLSID_AviDest, MEDIASUBTYPE_Avi, &media::AviMuxer::accepts,
                           [] { return std::unique_ptr<media::Muxer>(new media::AviMuxer()); }};

ClassRegistration registration(CLSID_AviDest, [](IUnknown* outer, REFIID iid, void** object) {
  return createMultiplexer(kAvi, outer, iid, object);
});

}  // namespace
