// SPDX-License-Identifier: LGPL-2.1-or-later
// A group's copy as planned: each clip's packets as read, and the runs that tile the grid.
// Made once by SmartCopy::plan, then only read, by any number of runs.
#pragma once
#include <vector>

#include "smart_copy.h"
#include "stretch_coder.h"

struct AVFormatContext;
struct AVPacket;

namespace media {

// One clip as planned: why it is not copied, or what is needed to copy it.
struct ClipPlan {
  std::wstring name;
  std::wstring reason;  // empty: copied where the cut allows
  long copied = 0, coded = 0;
  NalFraming framing;
  Bytes codecData;
  StretchSettings coder;  // its stretches coded to match
  int streamIndex = -1;
  // Per packet in decoding order, from the scan's start (a keyframe at or before the cut).
  std::vector<std::int64_t> pts;          // in the stream's time base
  std::vector<int> presentation;          // its place in presentation order; -1: never shown
  std::vector<bool> refresh;              // starts a coded sequence of its own
  std::vector<bool> cleanRandomAccess;    // HEVC's: may have leading pictures that refer to pictures before it
  std::vector<bool> key;                  // the container's sync point
  std::vector<bool> clean;                // [0, n]: the packets before it are shown before all after it
  std::vector<REFERENCE_TIME> times;      // presentation order: media times of the shown pictures
  std::vector<int> decodeOf;              // presentation order: the packet
  std::size_t largestPacket = 0;
};

// Seeks the stream to a keyframe at or before `pts` and reads it into `packet`. Where the seek
// lands past it (an MPEG-TS is sought by bytes), the stream is read from the file's start.
// S_FALSE: the stream has no keyframe there.
HRESULT readKeyframeBefore(AVFormatContext& input, int streamIndex, std::int64_t pts, AVPacket& packet);

enum class RunKind { Copy, CodeSource, CodeProgramme, Black };

// Frames [first, end) of the grid, of one kind. Runs tile the grid in order.
struct Run {
  RunKind kind;
  long first, end;
  std::size_t clip = SIZE_MAX;
  int decodeFirst = 0, decodeEnd = 0;  // Copy: the packets, a whole closed stretch
  REFERENCE_TIME shift = 0;            // CodeSource: the clip's start between two frames, as the programme takes it
  int leftOut = 0;                     // Copy: the packets after the first, its leading pictures, not copied
};

struct SmartCopy::Plan {
  std::vector<Clip> clips;
  PictureFormat picture;
  double fps;
  REFERENCE_TIME duration;
  CopySettings settings;
  FrameGrid grid;
  std::vector<ClipPlan> clipPlans;
  std::vector<Run> runs;
  long delay = 0;             // frame periods decoding runs ahead of presentation, the same for every run
  CodedStreamFormat format;
  int lengthSize = 4;              // of every sample's NAL unit prefixes, as the codec data says
  std::vector<Bytes> headerSets;  // the parameter sets of the codec data
  StretchSettings programmeCoder;  // black and whole clips

  Plan(std::vector<Clip> c, PictureFormat p, double f, REFERENCE_TIME d, CopySettings s)
      : clips(std::move(c)), picture(p), fps(f > 0 ? f : 25.0), duration(d), settings(std::move(s)), grid(fps, d) {}

  HRESULT probe(const Clip& clip, ClipPlan& plan) const;
  void planPiece(std::size_t clip, long first, long end);
  HRESULT decideFormat();
};

}  // namespace media
