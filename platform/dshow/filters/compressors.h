// SPDX-License-Identifier: LGPL-2.1-or-later
// The compressors the platform offers: created by class id, or found by friendly name in the
// compressor categories of the system device enumerator.
#pragma once
#include "../../com/guid.h"

// MPEG-4 Part 2 (FourCC FMP4) from uncompressed bottom-up RGB24; "ffdshow video encoder".
inline constexpr CLSID CLSID_ffdshowVideoEncoder = makeGuid("4DB2B5D9-4556-4340-B189-AD20110D953F");
// Audio compressors from 16-bit PCM, members of CLSID_AudioCompressorCategory.
inline constexpr CLSID CLSID_MsAdpcmCompressor = makeGuid("cc5dbd52-e325-4d54-8168-764333661d08");  // "Microsoft ADPCM"
inline constexpr CLSID CLSID_ALawCompressor = makeGuid("cc5dbd52-e325-4d54-8168-764333661d09");     // "CCITT A-Law"
