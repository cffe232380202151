// SPDX-License-Identifier: LGPL-2.1-or-later
// One group's programme: its clips back to back on the timeline, delivered frame period by
// frame period as pictures or sound in the group's format. Black and silence fill where no
// clip has media. Used by the group's streaming thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../com/unknown.h"
#include "../platform_api.h"
#include "audio_reader.h"
#include "video_reader.h"

namespace media {

// One source on the timeline. Clips of a programme are sorted and do not overlap.
struct Clip {
  std::wstring file;
  int streamNumber = 0;            // among the file's streams of the group's kind
  REFERENCE_TIME start = 0;        // timeline time of its first frame
  REFERENCE_TIME stop = 0;         // timeline time after its last frame
  REFERENCE_TIME mediaStart = 0;   // media time shown at `start`
  REFERENCE_TIME mediaStop = 0;
};

// The frame grid: frame k starts at k * 10^7 / fps, rounded to the nearest 100 ns.
class PLATFORM_API FrameGrid {
 public:
  FrameGrid(double fps, REFERENCE_TIME duration);
  long count() const { return m_count; }
  REFERENCE_TIME start(long frame) const;
  // The frame whose period holds time `t` (0 before the first, count() from the end on).
  long frameAt(REFERENCE_TIME t) const;
  // Sound sample frames before time `t` at `rate`: the same rounding everywhere, so frame
  // periods and clips tile the programme without a sample lost or doubled.
  static std::int64_t samplesBefore(REFERENCE_TIME t, int rate);

 private:
  double m_fps;
  long m_count;
};

// Opens the clip's source as the group would; the code says why it cannot be used.
PLATFORM_API HRESULT checkClip(const Clip& clip, bool video);

class VideoLookahead;

class PLATFORM_API VideoProgramme {
 public:
  // `realTime`: played as it is made (preview), so the look-ahead keeps to the clock.
  // `firstFrame`: the first frame to be asked for (a run started at a sought place).
  VideoProgramme(std::vector<Clip> clips, PictureFormat format, double fps, REFERENCE_TIME duration,
                 bool realTime = false, long firstFrame = 0);
  ~VideoProgramme();
  const FrameGrid& grid() const { return m_grid; }
  const PictureFormat& format() const { return m_format; }
  // Draws frame `frame` into `picture`, of format().size() bytes. Frames are asked for in
  // increasing order; a frame passed over is not made (a player dropping late frames).
  HRESULT draw(long frame, std::uint8_t* picture);
  // The picture lent instead of copied: `owner` keeps `data` until released, from any thread.
  // S_FALSE and nothing lent for a black frame.
  HRESULT lend(long frame, IUnknown** owner, const std::uint8_t** data);
  // Any thread: stops the decoding ahead at once; draw then fails.
  void cancel();

 private:
  PictureFormat m_format;
  FrameGrid m_grid;
  std::unique_ptr<VideoLookahead> m_lookahead;  // decoding starts when the programme is made
};

class PLATFORM_API AudioProgramme {
 public:
  AudioProgramme(std::vector<Clip> clips, SoundFormat format, double fps, REFERENCE_TIME duration);
  ~AudioProgramme();
  const FrameGrid& grid() const { return m_grid; }
  const SoundFormat& format() const { return m_format; }
  // Sample frames in frame period `frame`.
  int samplesIn(long frame) const;
  // Fills frame period `frame` (asked for in order) with samplesIn(frame) sample frames.
  HRESULT fill(long frame, std::int16_t* samples);

 private:
  // The reader of clip `clip`: one kept open per file, sought to where the clip starts.
  HRESULT startReader(std::size_t clip, REFERENCE_TIME mediaTime);

  std::vector<Clip> m_clips;
  SoundFormat m_format;
  FrameGrid m_grid;
  std::size_t m_open = SIZE_MAX;       // the clip m_reader reads
  AudioReader* m_reader = nullptr;     // one of m_readers
  std::vector<std::unique_ptr<AudioReader>> m_readers;  // one per file and stream, the most recent last
  std::vector<bool> m_toldShort;  // per clip: its sound ending early was looked at
};

}  // namespace media
