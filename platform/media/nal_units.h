// SPDX-License-Identifier: LGPL-2.1-or-later
// The network abstraction layer units of H.264 and HEVC: split from a stream's framing (start
// codes, or the length prefixes MP4 and Matroska store), written length-prefixed, and the
// codec data (avcC, hvcC) that names their parameter sets and prefix size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace media {

enum class NalCodec { H264, Hevc };

using Bytes = std::vector<std::uint8_t>;
using NalUnit = std::span<const std::uint8_t>;

// What a stream's codec data says: the size of each unit's length prefix (1, 2 or 4) and its
// parameter sets (HEVC's video, sequence and picture sets; H.264's sequence and picture sets),
// in the record's order.
struct NalFraming {
  int lengthSize = 4;
  std::vector<Bytes> parameterSets;
};

// Reads an avcC or hvcC record; or codec data of parameter sets between start codes (MPEG-TS,
// raw streams), whose samples are in start codes too: a prefix size of 0. False when it is
// neither, or names no parameter set.
bool readCodecData(NalCodec codec, std::span<const std::uint8_t> data, NalFraming& framing);
// An avcC or hvcC record for these parameter sets. HEVC's profile, tier and level are read
// from its sequence parameter set; `chromaFormat` (1: 4:2:0) and `bitDepth` are the coder's.
Bytes makeCodecData(NalCodec codec, const std::vector<Bytes>& parameterSets, int lengthSize, int chromaFormat,
                    int bitDepth);

// The units of a length-prefixed sample; empty when a prefix runs past the end.
std::vector<NalUnit> splitLengthPrefixed(std::span<const std::uint8_t> sample, int lengthSize);
// The units between start codes, without the zero bytes that pad between them.
std::vector<NalUnit> splitAnnexB(std::span<const std::uint8_t> stream);
void appendLengthPrefixed(Bytes& out, NalUnit unit, int lengthSize);
// The units of a sample in its stream's framing: length-prefixed, or start codes for size 0.
std::vector<NalUnit> splitSample(std::span<const std::uint8_t> sample, int lengthSize);

int nalType(NalCodec codec, NalUnit unit);
bool isParameterSet(NalCodec codec, int type);
// Start codes' framing marks each picture with one; length-prefixed samples need none.
bool isAccessUnitDelimiter(NalCodec codec, int type);
// A picture that starts a coded sequence of its own: nothing before it is referred to.
bool isInstantRefresh(NalCodec codec, int type);
// HEVC's clean random access picture. Spliced after other pictures it is marked a broken link
// (the splicer's way: a decoder then starts a sequence there, and still shows every picture
// before it, which after an end of sequence it would drop), of no leading pictures.
bool isCleanRandomAccess(NalCodec codec, int type);
void markBrokenLink(std::uint8_t* header);

}  // namespace media
