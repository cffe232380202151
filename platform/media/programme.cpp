// SPDX-License-Identifier: LGPL-2.1-or-later
#include "programme.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_warning.h"
#include "video_lookahead.h"

namespace media {
namespace {
// A stream ending this much before its clip does is told of.
constexpr REFERENCE_TIME kToldShortfall = 5'000'000;
}  // namespace

// Converts between times, frame numbers and sample counts, and uses these to serve a programme's
// pictures and sound one frame period at a time. FrameGrid sets the boundaries for both kinds.
// Requests for pictures go straight to the look-ahead made in the constructor, while fill cuts a
// period wherever a clip begins or ends and takes each piece from a cached reader or writes
// silence. checkClip tries a source by itself, touching no programme.
FrameGrid::FrameGrid(double fps, REFERENCE_TIME duration) : m_fps(fps > 0 ? fps : 25.0) {
  const double frames = double(duration) * m_fps / 1e7;
  // The small allowance keeps rounding noise from adding a frame: 250.0000001 gives 250, while
  // 250.5 still gives 251.
  m_count = duration <= 0 ? 0 : long(std::ceil(frames - 1e-6));
}

REFERENCE_TIME FrameGrid::start(long frame) const { return std::llround(double(frame) * 1e7 / m_fps); }

long FrameGrid::frameAt(REFERENCE_TIME t) const {
  if (t <= 0) return 0;
  // The limit is applied as a double, before the cast, so a time far past the end cannot overflow
  // long. At 30 fps frame 1 starts at 333333, but that time computes to 0.999999 and truncates to
  // 0; the second loop below moves it to 1.
  long frame = long(std::min<double>(double(t) * m_fps / 1e7, double(m_count)));
  while (frame > 0 && start(frame) > t) --frame;  // the rounding of start() decides
  while (frame < m_count && start(frame + 1) <= t) ++frame;
  return frame;
}

std::int64_t FrameGrid::samplesBefore(REFERENCE_TIME t, int rate) {
  return (std::int64_t(t) * rate + 5'000'000) / 10'000'000;
}

HRESULT checkClip(const Clip& clip, bool video) {
  if (video) {
    // One thread: it only has to open, and find a picture that decodes. A file that has none
    // is refused now, not written as black frames of whatever size its header claims.
    {
      // Nearly always the first keyframe decodes, and one picture says so.
      StreamDecoder quick;
      Frame picture(av_frame_alloc());
      if (picture && SUCCEEDED(quick.open(clip.file, AVMEDIA_TYPE_VIDEO, clip.streamNumber, 1)) &&
          quick.firstKeyframeDecodes(picture.get()) == S_OK)
        return S_OK;
    }
    // Also reached when the quick try could not open the file, so the error code returned comes
    // from this reader.
    VideoReader reader;
    HRESULT hr = reader.open(clip.file, clip.streamNumber, 1);
    REFERENCE_TIME first = 0;
    if (SUCCEEDED(hr)) hr = reader.firstFrom(0, &first);
    // S_FALSE counts as success to FAILED, so it needs its own test first.
    if (hr == S_FALSE) {
      warnAboutMedia(clip.file, L"no picture of its video decodes");
      return VFW_E_INVALID_FILE_FORMAT;
    }
    return FAILED(hr) ? hr : S_OK;
  }
  AudioReader reader;
  return reader.open(clip.file, clip.streamNumber, SoundFormat{});
}

VideoProgramme::VideoProgramme(std::vector<Clip> clips, PictureFormat format, double fps, REFERENCE_TIME duration,
                               bool realTime, long firstFrame)
    : m_format(format), m_grid(fps, duration) {
  VideoLookahead::Options options;
  options.realTime = realTime;
  options.firstFrame = firstFrame;
  m_lookahead = std::make_unique<VideoLookahead>(clips, m_grid, m_format, options);
}
// Defined here because the header only declares VideoLookahead, and unique_ptr needs the whole
// type to delete it.
VideoProgramme::~VideoProgramme() = default;

HRESULT VideoProgramme::draw(long frame, std::uint8_t* picture) { return m_lookahead->draw(frame, picture); }

HRESULT VideoProgramme::lend(long frame, IUnknown** owner, const std::uint8_t** data) {
  return m_lookahead->lend(frame, owner, data);
}

void VideoProgramme::cancel() { m_lookahead->cancel(); }

AudioProgramme::AudioProgramme(std::vector<Clip> clips, SoundFormat format, double fps, REFERENCE_TIME duration)
    : m_clips(std::move(clips)), m_format(format), m_grid(fps, duration), m_toldShort(m_clips.size(), false) {}
AudioProgramme::~AudioProgramme() = default;

int AudioProgramme::samplesIn(long frame) const {
  // Subtracting rounded positions lets the count vary: at 30000/1001 fps and 48000 Hz, frame 0 has
  // 1602 samples and frame 1 has 1601.
  return int(FrameGrid::samplesBefore(m_grid.start(frame + 1), m_format.sampleRate) -
             FrameGrid::samplesBefore(m_grid.start(frame), m_format.sampleRate));
}

HRESULT AudioProgramme::fill(long frame, std::int16_t* samples) {
  const int rate = m_format.sampleRate;
  std::int64_t position = FrameGrid::samplesBefore(m_grid.start(frame), rate);
  const std::int64_t end = FrameGrid::samplesBefore(m_grid.start(frame + 1), rate);
  while (position < end) {
    std::int16_t* out = samples + std::ptrdiff_t(position - FrameGrid::samplesBefore(m_grid.start(frame), rate)) *
                                      m_format.channels;
    // Which clip owns this sample, and where its slot ends.
    std::size_t clip = SIZE_MAX;
    // With a period of samples 1600 to 3200, one clip ending at 2000 and the next starting at
    // 2500, the pieces are 1600-2000, silence to 2500, then 2500-3200. slotEnd ends up past
    // position in each case, so the loop advances.
    std::int64_t slotEnd = end;
    for (std::size_t i = 0; i < m_clips.size(); ++i) {
      const std::int64_t first = FrameGrid::samplesBefore(m_clips[i].start, rate);
      const std::int64_t last = FrameGrid::samplesBefore(m_clips[i].stop, rate);
      if (first <= position && position < last) {
        clip = i, slotEnd = std::min(end, last);
        break;
      }
      if (first > position) slotEnd = std::min(slotEnd, first);
    }
    const int count = int(slotEnd - position);
    if (clip == SIZE_MAX) {
      std::memset(out, 0, std::size_t(count) * m_format.bytesPerFrame());
    } else {
      // Within one clip the reader carries on from where the last piece ended, without seeking;
      // this is why periods must come in order.
      if (clip != m_open) {
        // Where the slot began before this sample, the clip's sound starts that far in.
        const std::int64_t into = position - FrameGrid::samplesBefore(m_clips[clip].start, rate);
        HRESULT hr = startReader(clip, m_clips[clip].mediaStart + into * 10'000'000 / rate);
        if (FAILED(hr)) return hr;
      }
      HRESULT hr = m_reader->read(out, count);
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE && !m_toldShort[clip]) {
        // Set whether or not a warning follows, so the lengths are compared once per clip.
        m_toldShort[clip] = true;
        const Clip& c = m_clips[clip];
        const REFERENCE_TIME end = m_reader->endOfSound(), stated = m_reader->fileLength();
        // Both gaps must exceed half a second: sound ending at 9 s of a stated 10 s goes
        // unmentioned if the clip stops at 9.2 s.
        if (stated - end > kToldShortfall && c.mediaStop - end > kToldShortfall)
          warnAboutMedia(c.file, L"sound ends at " + secondsText(end) + L" of " + secondsText(stated) +
                                     L"; silence follows");
      }
    }
    position = slotEnd;
  }
  return S_OK;
}

HRESULT AudioProgramme::startReader(std::size_t clip, REFERENCE_TIME mediaTime) {
  // Few files are open at once; a programme of many cuts comes back to the same few.
  constexpr std::size_t kOpenFiles = 8;
  // Cleared first, so after a failure below the next fill starts a reader again instead of using a
  // stale pointer.
  m_open = SIZE_MAX;
  m_reader = nullptr;
  const Clip& c = m_clips[clip];
  auto it = std::find_if(m_readers.begin(), m_readers.end(), [&](const std::unique_ptr<AudioReader>& r) {
    return r->path() == c.file && r->streamNumber() == c.streamNumber;
  });
  if (it != m_readers.end()) {
    // Moves the reader found to the back and keeps the others in order, leaving the least recently
    // used at the front.
    std::rotate(it, it + 1, m_readers.end());
  } else {
    auto reader = std::make_unique<AudioReader>();
    HRESULT hr = reader->open(c.file, c.streamNumber, m_format);
    if (FAILED(hr)) return hr;
    // Dropped only once the new file has opened, so a failed open costs no cached reader.
    if (m_readers.size() == kOpenFiles) m_readers.erase(m_readers.begin());
    m_readers.push_back(std::move(reader));
  }
  HRESULT hr = m_readers.back()->start(mediaTime);
  if (FAILED(hr)) return hr;
  m_reader = m_readers.back().get();
  m_open = clip;
  return S_OK;
}

}  // namespace media
