// SPDX-License-Identifier: LGPL-2.1-or-later
// A video group's programme as coded pictures: each clip's own packets copied from its first
// clean keyframe to its last clean cut, the pictures around them coded again to the source's
// parameters, a clip that cannot be copied coded whole from the programme's pictures.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nal_units.h"
#include "programme.h"

namespace media {

struct CopySettings {
  NalCodec codec = NalCodec::H264;
  int quality = -1;    // constant rate factor of the coded pictures; below 0 the default
  std::string preset;  // the coder's speed; empty: the default
};

// What a container writes about the stream: the codec data and the colours, pixel shape and
// layout of the first copied clip (of the coder's own pictures where nothing is copied).
// Runs of other parameters carry theirs in band.
struct CodedStreamFormat {
  int width = 0, height = 0;
  REFERENCE_TIME timePerFrame = 0;
  Bytes codecData;  // avcC or hvcC
  int primaries = 2, transfer = 2, matrix = 2;  // ITU-T H.273 code points; 2: unspecified
  int range = 1;                                // 1: limited, 2: full
  int aspectX = 1, aspectY = 1;                 // of the stored pixels
  int bitDepth = 8;
  int chromaFormat = 1;  // 0: grey, 1: 4:2:0, 2: 4:2:2, 3: 4:4:4
  int fieldOrder = 0;    // 0: progressive, 1: top field first, 2: bottom field first
  std::size_t largestSample = 0;  // bytes a sample buffer must hold
};

// One coded picture, in decoding order; times in 100 ns on the timeline.
struct CodedSample {
  Bytes data;  // length-prefixed units, the programme's prefix size
  bool key = false;
  REFERENCE_TIME start = 0, stop = 0, decode = 0;
};

class CopyRun;

// The plan of a group's copy, made once (it reads each clip's packets); then any number of
// runs from the programme's start. One thread at a time.
class SmartCopy {
 public:
  SmartCopy(std::vector<Clip> clips, PictureFormat picture, double fps, REFERENCE_TIME duration, CopySettings settings);
  ~SmartCopy();
  SmartCopy(const SmartCopy&) = delete;
  SmartCopy& operator=(const SmartCopy&) = delete;

  // Reads the clips and plans the runs; a clip that cannot be read fails it.
  HRESULT plan();
  // One line per clip, in timeline order: what was copied and coded, or why it is coded whole.
  std::wstring report() const;
  const CodedStreamFormat& format() const;
  // The programme from its first picture. The plan outlives the run.
  std::unique_ptr<CopyRun> start() const;

  struct Plan;

 private:
  std::unique_ptr<Plan> m_plan;
};

}  // namespace media
