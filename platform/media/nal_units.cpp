// SPDX-License-Identifier: LGPL-2.1-or-later
#include "nal_units.h"

#include <algorithm>

namespace media {
namespace {

// Translates between the two ways H.264 and HEVC units are framed, start codes and length
// prefixes, and reads or builds the codec data records that go with them. A stream's record goes
// first through readCodecData, whose lengthSize then tells splitSample how to cut the samples, 0
// meaning start codes. The units it returns are views into the caller's sample, which must outlive
// them, while parameter sets are copied. The type number from nalType feeds the predicates, and no
// state is kept between calls.
constexpr int kHevcVps = 32, kHevcSps = 33, kHevcPps = 34;
constexpr int kAvcSps = 7, kAvcPps = 8;

std::uint32_t readBig(const std::uint8_t* p, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | p[i];
  return value;
}

void putBig(Bytes& out, std::uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// The payload without its emulation prevention bytes (00 00 03 becomes 00 00).
Bytes unescape(NalUnit unit) {
  Bytes out;
  int zeros = 0;
  for (std::uint8_t byte : unit) {
    // The profile fields can hold runs of zeros, so an escape byte left in would shift the fields
    // after it. The count restarts after one: 00 00 03 00 00 03 gives four zeros.
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

}  // namespace

bool readCodecData(NalCodec codec, std::span<const std::uint8_t> data, NalFraming& framing) {
  framing = {};
  // Parameter sets only: an hvcC may also declare SEI messages, which belong to no run.
  auto take = [&](std::size_t& at, std::size_t length) -> bool {
    if (at + length > data.size()) return false;
    const NalUnit unit = data.subspan(at, length);
    if (isParameterSet(codec, nalType(codec, unit))) framing.parameterSets.emplace_back(unit.begin(), unit.end());
    at += length;
    return true;
  };
  // A record starts with version byte 1, so leading zeros here can only be a start code, of three
  // or four bytes.
  if (data.size() >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1))) {
    framing.lengthSize = 0;
    for (NalUnit unit : splitAnnexB(data))
      if (isParameterSet(codec, nalType(codec, unit))) framing.parameterSets.emplace_back(unit.begin(), unit.end());
    return !framing.parameterSets.empty();
  }
  if (codec == NalCodec::H264) {
    if (data.size() < 7 || data[0] != 1) return false;
    framing.lengthSize = (data[4] & 3) + 1;
    std::size_t at = 5;
    for (int list = 0; list < 2; ++list) {
      if (at >= data.size()) return false;
      // The first count shares its byte with three reserved bits; the second, for picture sets,
      // has the whole byte.
      const int count = list == 0 ? data[at] & 0x1F : data[at];
      ++at;
      for (int i = 0; i < count; ++i) {
        if (at + 2 > data.size()) return false;
        const std::size_t length = readBig(&data[at], 2);
        at += 2;
        if (!take(at, length)) return false;
      }
    }
    return true;
  }
  if (data.size() < 23 || data[0] != 1) return false;
  framing.lengthSize = (data[21] & 3) + 1;
  std::size_t at = 23;
  // An array is a type byte, skipped here because take reads the type from the unit itself, then a
  // two-byte count.
  for (int array = 0; array < data[22]; ++array) {
    if (at + 3 > data.size()) return false;
    const std::size_t count = readBig(&data[at + 1], 2);
    at += 3;
    for (std::size_t i = 0; i < count; ++i) {
      if (at + 2 > data.size()) return false;
      const std::size_t length = readBig(&data[at], 2);
      at += 2;
      if (!take(at, length)) return false;
    }
  }
  return true;
}

Bytes makeCodecData(NalCodec codec, const std::vector<Bytes>& parameterSets, int lengthSize, int chromaFormat,
                    int bitDepth) {
  Bytes out;
  const auto ofType = [&](int type) {
    std::vector<const Bytes*> sets;
    for (const Bytes& set : parameterSets)
      if (!set.empty() && nalType(codec, set) == type) sets.push_back(&set);
    return sets;
  };
  const auto putSets = [&](const std::vector<const Bytes*>& sets) {
    for (const Bytes* set : sets) {
      putBig(out, std::uint32_t(set->size()), 2);
      out.insert(out.end(), set->begin(), set->end());
    }
  };
  if (codec == NalCodec::H264) {
    const std::vector<const Bytes*> sps = ofType(kAvcSps), pps = ofType(kAvcPps);
    // Bytes 1 to 3 of the sequence set are copied into the record, so a shorter set gives an empty
    // result.
    if (sps.empty() || sps[0]->size() < 4) return {};
    out = {1, (*sps[0])[1], (*sps[0])[2], (*sps[0])[3], std::uint8_t(0xFC | (lengthSize - 1)),
           std::uint8_t(0xE0 | sps.size())};
    putSets(sps);
    out.push_back(std::uint8_t(pps.size()));
    putSets(pps);
    return out;
  }
  const std::vector<const Bytes*> vps = ofType(kHevcVps), sps = ofType(kHevcSps), pps = ofType(kHevcPps);
  if (sps.empty()) return {};
  // The sequence set's profile, tier and level follow its two header bytes and one of ids.
  const Bytes rbsp = unescape(*sps[0]);
  if (rbsp.size() < 15) return {};
  const std::uint8_t* ptl = &rbsp[3];
  out.push_back(1);
  out.insert(out.end(), ptl, ptl + 12);  // profile space, tier, profile; compatibility; constraints; level
  out.insert(out.end(), {0xF0, 0x00, 0xFC, std::uint8_t(0xFC | chromaFormat), std::uint8_t(0xF8 | (bitDepth - 8)),
                         std::uint8_t(0xF8 | (bitDepth - 8)), 0, 0});
  const int temporalLayers = ((rbsp[2] >> 1) & 7) + 1;
  // With rbsp[2] of 1 and prefixes of 4 bytes: one layer, nesting flag set, prefix size less one,
  // giving 0x0F.
  out.push_back(std::uint8_t(temporalLayers << 3 | (rbsp[2] & 1) << 2 | (lengthSize - 1)));
  const std::vector<std::pair<int, std::vector<const Bytes*>>> arrays{{kHevcVps, vps}, {kHevcSps, sps}, {kHevcPps, pps}};
  // Must count just the arrays the loop below writes, as it skips empty ones.
  out.push_back(std::uint8_t(std::count_if(arrays.begin(), arrays.end(), [](auto& a) { return !a.second.empty(); })));
  for (const auto& [type, sets] : arrays) {
    if (sets.empty()) continue;
    out.push_back(std::uint8_t(0x80 | type));  // complete: every set of the type is here
    putBig(out, std::uint32_t(sets.size()), 2);
    putSets(sets);
  }
  return out;
}

// lengthSize must be 1 to 4, as the loop moves on by it and readBig holds 32 bits. Zero lengths
// are skipped, and leftover bytes too few for a prefix are ignored.
std::vector<NalUnit> splitLengthPrefixed(std::span<const std::uint8_t> sample, int lengthSize) {
  std::vector<NalUnit> units;
  std::size_t at = 0;
  while (at + std::size_t(lengthSize) <= sample.size()) {
    const std::size_t length = readBig(&sample[at], lengthSize);
    at += std::size_t(lengthSize);
    if (length > sample.size() - at) return {};
    if (length > 0) units.push_back(sample.subspan(at, length));
    at += length;
  }
  return units;
}

std::vector<NalUnit> splitAnnexB(std::span<const std::uint8_t> stream) {
  std::vector<NalUnit> units;
  const std::size_t n = stream.size();
  // SIZE_MAX until the first start code; bytes before it belong to no unit.
  std::size_t start = SIZE_MAX;
  for (std::size_t i = 0; i + 2 < n;) {
    // In 00 00 00 01 67 AA 00 00 00 01 68 the codes match at 1 and 7; trimming back from 7 leaves
    // 67 AA.
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start != SIZE_MAX) {
        std::size_t end = i;
        while (end > start && stream[end - 1] == 0) --end;  // a four-byte start code's first zero
        if (end > start) units.push_back(stream.subspan(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit has no code after it and runs to the end, trailing zeros included.
  if (start != SIZE_MAX && start < n) units.push_back(stream.subspan(start));
  return units;
}

std::vector<NalUnit> splitSample(std::span<const std::uint8_t> sample, int lengthSize) {
  return lengthSize == 0 ? splitAnnexB(sample) : splitLengthPrefixed(sample, lengthSize);
}

void appendLengthPrefixed(Bytes& out, NalUnit unit, int lengthSize) {
  putBig(out, std::uint32_t(unit.size()), lengthSize);
  out.insert(out.end(), unit.begin(), unit.end());
}

// H.264 keeps the type in the low five bits, HEVC in the six above the lowest: 0x67 gives 7, 0x42
// gives 33. An empty unit's -1 matches none of the predicates below.
int nalType(NalCodec codec, NalUnit unit) {
  if (unit.empty()) return -1;
  return codec == NalCodec::H264 ? unit[0] & 0x1F : (unit[0] >> 1) & 0x3F;
}

bool isParameterSet(NalCodec codec, int type) {
  return codec == NalCodec::H264 ? type == kAvcSps || type == kAvcPps : type >= kHevcVps && type <= kHevcPps;
}

bool isAccessUnitDelimiter(NalCodec codec, int type) { return type == (codec == NalCodec::H264 ? 9 : 35); }

bool isInstantRefresh(NalCodec codec, int type) {
  // HEVC: broken links, IDR with or without leading pictures, and clean random access.
  return codec == NalCodec::H264 ? type == 5 : type >= 16 && type <= 21;
}

bool isCleanRandomAccess(NalCodec codec, int type) { return codec == NalCodec::Hevc && type == 21; }

void markBrokenLink(std::uint8_t* header) {
  constexpr int kBrokenLinkWithoutLeading = 18;
  // Keeps the top bit and the lowest, which belong to other fields: 0x2A, type 21, becomes 0x24,
  // type 18.
  header[0] = std::uint8_t((header[0] & 0x81) | kBrokenLinkWithoutLeading << 1);
}

}  // namespace media
