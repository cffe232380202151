// SPDX-License-Identifier: LGPL-2.1-or-later
// CLSID_DSoundRender (and CLSID_DefaultDirectSoundRenderer): the input's streaming thread
// queues each sample's sound; the output's thread takes it at the device's pace, each sample
// frame at its own stream time (late sound is skipped, a gap is silence), so sound stays on
// its timestamps. Its clock counts what the device has played.
#include "sound_renderer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "../../baseclasses/formats.h"
#include "../../com/class_registry.h"
#include "../../media/sound_output.h"
#include "../base_pin.h"

namespace {

using Steady = std::chrono::steady_clock;
using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>;

// Sound queued ahead of the device: enough to ride out a slow decode, little enough that a
// pause or stop is heard at once.
constexpr REFERENCE_TIME kQueueAhead = 5'000'000;  // 0.5 s
// A device that asks for nothing this long while it should play has stopped.
constexpr auto kStalled = std::chrono::seconds(3);
constexpr auto kCheck = std::chrono::milliseconds(100);

// Where a time falls in sample frames: the rounding the programme uses everywhere.
std::int64_t framesBefore(REFERENCE_TIME t, int rate) { return (std::int64_t(t) * rate + 5'000'000) / 10'000'000; }

// What the filter, its clock and the output's thread share; `lock` guards all of it.
struct Playback {
  std::mutex lock;
  std::condition_variable changed;
  int rate = 44100, channels = 2;
  int fillFrames = 0;  // the size of the output's last request

  struct Chunk {
    std::int64_t first;  // stream sample frame of samples[0]
    std::vector<std::int16_t> samples;
    std::size_t used = 0;  // sample frames taken
  };
  std::deque<Chunk> queue;
  std::int64_t queuedFrames = 0;
  std::int64_t position = 0;  // stream sample frame the output takes next
  bool playing = false;       // running: the output is asked to play
  bool anchored = false;      // the output has taken sound since playing began: it drives the clock
  REFERENCE_TIME start = 0;   // clock time of stream time 0
  Steady::time_point lastFill = Steady::now();
  REFERENCE_TIME lastTime = 0;  // the clock's last answer, and when it was given
  Steady::time_point lastAsked = Steady::now();

  // The clock: while the output plays, the time of the sample frame it plays now (the start
  // of the buffer it took last, and how far through it it is by now); otherwise it runs on
  // with the system clock from its last answer. Never backwards.
  REFERENCE_TIME now() {
    const Steady::time_point at = Steady::now();
    REFERENCE_TIME t;
    if (playing && anchored) {
      const REFERENCE_TIME bufferStart = start + (position - fillFrames) * 10'000'000 / rate;
      const REFERENCE_TIME through =
          std::min<REFERENCE_TIME>(std::chrono::duration_cast<Units>(at - lastFill).count(),
                                   REFERENCE_TIME(fillFrames) * 10'000'000 / rate);
      t = bufferStart + through;
    } else {
      t = lastTime + std::chrono::duration_cast<Units>(at - lastAsked).count();
    }
    t = std::max(t, lastTime);
    lastTime = t;
    lastAsked = at;
    return t;
  }

  // The output's thread: `frames` sample frames for the device.
  void fill(std::int16_t* out, int frames) {
    std::lock_guard guard(lock);
    now();  // the clock's last answer is from before this buffer
    lastFill = Steady::now();
    fillFrames = frames;
    std::memset(out, 0, std::size_t(frames) * std::size_t(channels) * sizeof(std::int16_t));
    if (!playing) {
      fillFrames = 0;
      return;
    }
    anchored = true;
    std::int64_t written = 0;
    while (written < frames && !queue.empty()) {
      Chunk& chunk = queue.front();
      const std::int64_t chunkFrames = std::int64_t(chunk.samples.size()) / channels;
      const std::int64_t at = chunk.first + std::int64_t(chunk.used), wanted = position + written;
      const std::int64_t left = chunkFrames - std::int64_t(chunk.used);
      std::int64_t n;
      if (at < wanted) {  // late: skipped
        n = std::min(wanted - at, left);
        chunk.used += std::size_t(n);
      } else if (at > wanted) {  // not yet: silence until it
        written += std::min(at - wanted, frames - written);
        continue;
      } else {
        n = std::min(left, frames - written);
        std::memcpy(out + written * channels, chunk.samples.data() + std::ptrdiff_t(chunk.used) * channels,
                    std::size_t(n) * std::size_t(channels) * sizeof(std::int16_t));
        chunk.used += std::size_t(n);
        written += n;
      }
      queuedFrames -= n;
      if (std::int64_t(chunk.used) >= chunkFrames) queue.pop_front();
    }
    position += frames;
    changed.notify_all();
  }
};

// Any thread.
class SoundClock final : public CUnknown, public IReferenceClock {
 public:
  explicit SoundClock(std::shared_ptr<Playback> playback)
      : CUnknown(L"SoundClock", nullptr), m_playback(std::move(playback)) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    if (time == nullptr) return E_POINTER;
    std::lock_guard guard(m_playback->lock);
    *time = m_playback->now();
    return S_OK;
  }

 private:
  std::shared_ptr<Playback> m_playback;
};

class SoundRenderer;

class SoundInput final : public CBaseInputPin {
 public:
  explicit SoundInput(SoundRenderer* renderer);
  HRESULT CheckMediaType(const CMediaType* type) override {
    if (!(type->majortype == MEDIATYPE_Audio) || !(type->formattype == FORMAT_WaveFormatEx) ||
        type->cbFormat < sizeof(WAVEFORMATEX) || type->pbFormat == nullptr)
      return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wave;
    std::memcpy(&wave, type->pbFormat, sizeof wave);
    const bool pcm16 = wave.wFormatTag == WAVE_FORMAT_PCM && wave.wBitsPerSample == 16 && wave.nChannels >= 1 &&
                       wave.nChannels <= 8 && wave.nSamplesPerSec >= 8000 && wave.nSamplesPerSec <= 192000;
    return pcm16 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP BeginFlush() override;

 private:
  SoundRenderer* m_renderer;
};

// The application thread changes state and opens and closes the output; the input's
// streaming thread queues sound and waits, on the playback's lock and condition, for room,
// for the end to be played, or for a state change. The output is never called with the
// playback's lock held, since the output's thread takes that lock inside each fill.
class SoundRenderer final : public CBaseFilter {
 public:
  SoundRenderer()
      : CBaseFilter(L"DSoundRender", nullptr, CLSID_DSoundRender),
        m_input(this),
        m_playback(std::make_shared<Playback>()),
        m_clockObject(new SoundClock(m_playback)) {}
  ~SoundRenderer() override { m_output.close(); }
  DECLARE_IUNKNOWN

  // Its clock is an object of its own, so that the filter's reference to its clock (as any
  // filter's) makes no cycle.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IReferenceClock) return m_clockObject->QueryInterface(iid, object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? &m_input : nullptr; }

  STDMETHODIMP Pause() override {
    std::lock_guard lock(m_filterLock);
    if (m_state == State_Stopped) {
      if (!m_input.IsConnected()) return CBaseFilter::Pause();
      WAVEFORMATEX wave;
      std::memcpy(&wave, m_input.CurrentMediaType().pbFormat, sizeof wave);
      {
        std::lock_guard guard(m_playback->lock);
        Playback& p = *m_playback;
        p.rate = int(wave.nSamplesPerSec);
        p.channels = int(wave.nChannels);
        p.queue.clear();
        p.queuedFrames = 0;
        p.position = 0;
        p.playing = p.anchored = false;
        p.fillFrames = 0;
        m_cued = false;
        m_nextFrame = 0;
        m_endFrame = -1;
        m_fresh = true;
      }
      // The device stays open from one run to the next (a seek is a stop and a new run) while
      // the format holds: reopening it costs time, and some outputs start afresh.
      const std::pair<int, int> format{int(wave.nSamplesPerSec), int(wave.nChannels)};
      if (format != m_openFormat || !m_output.healthy()) {
        m_output.close();
        m_output.open(format.first, format.second,
                      [playback = m_playback](std::int16_t* samples, int frames) { playback->fill(samples, frames); });
        m_openFormat = format;
      }
    } else if (m_state == State_Running) {
      setPlaying(false);
      m_output.play(false);
    }
    return CBaseFilter::Pause();
  }

  STDMETHODIMP Run(REFERENCE_TIME start) override {
    std::lock_guard lock(m_filterLock);
    const HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard guard(m_playback->lock);
      // A run from a sought place: the output starts at the stream time it begins at.
      if (std::exchange(m_fresh, false))
        m_playback->position = std::max<std::int64_t>(0, framesBefore(m_playback->now() - start, m_playback->rate));
      m_playback->start = start;
      m_playback->playing = true;
      m_playback->anchored = false;
      m_playback->lastFill = Steady::now();
      m_playback->changed.notify_all();
    }
    m_output.play(true);
    return S_OK;
  }

  // No sound is played once it returns; the device stays open, paused, for the next run.
  STDMETHODIMP Stop() override {
    std::lock_guard lock(m_filterLock);
    const HRESULT hr = CBaseFilter::Stop();
    setPlaying(false);
    m_output.play(false);
    std::lock_guard guard(m_playback->lock);
    m_playback->queue.clear();
    m_playback->queuedFrames = 0;
    return hr;
  }

  STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = m_state.load();
    if (*state != State_Paused || !m_input.IsConnected()) return S_OK;
    std::unique_lock guard(m_playback->lock);
    const bool cued = m_playback->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      return m_cued || m_input.AtEndOfStream() || m_state.load() != State_Paused;
    });
    return cued ? S_OK : VFW_S_STATE_INTERMEDIATE;
  }

  // ---- streaming ----

  HRESULT receive(IMediaSample* sample) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    std::unique_lock guard(m_playback->lock);
    Playback& p = *m_playback;
    const std::int64_t first = SUCCEEDED(sample->GetTime(&start, &stop)) ? framesBefore(start, p.rate) : m_nextFrame;
    const std::size_t values = std::size_t(length) / sizeof(std::int16_t) / std::size_t(p.channels) * std::size_t(p.channels);
    m_cued = true;
    p.changed.notify_all();
    const std::int64_t limit = framesBefore(kQueueAhead, p.rate);
    const HRESULT waited = waitFor(guard, [&] { return p.queuedFrames < limit; });
    if (waited != S_OK) return waited == S_FALSE ? S_OK : waited;
    Playback::Chunk chunk{first, std::vector<std::int16_t>(values)};
    std::memcpy(chunk.samples.data(), data, values * sizeof(std::int16_t));
    const std::int64_t frames = std::int64_t(values) / p.channels;
    p.queuedFrames += frames;
    p.queue.push_back(std::move(chunk));
    m_nextFrame = first + frames;
    return S_OK;
  }

  // EC_COMPLETE once the device has played the last sample frame.
  HRESULT EndOfStream(CBaseInputPin* pin) override {
    {
      std::unique_lock guard(m_playback->lock);
      Playback& p = *m_playback;
      m_cued = true;
      m_endFrame = m_nextFrame;
      p.changed.notify_all();
      const HRESULT waited =
          waitFor(guard, [&] { return p.queue.empty() && p.anchored && p.position - p.fillFrames >= m_endFrame; });
      if (waited != S_OK) return waited == S_FALSE ? S_OK : waited;
    }
    return CBaseFilter::EndOfStream(pin);
  }

  void wake() {
    std::lock_guard guard(m_playback->lock);
    m_playback->changed.notify_all();
  }

 private:
  void setPlaying(bool playing) {
    std::lock_guard guard(m_playback->lock);
    m_playback->playing = playing;
    m_playback->anchored = false;
    m_playback->changed.notify_all();
  }

  // With the playback's lock held: S_OK once `done`; S_FALSE when a flush ends the wait;
  // VFW_E_WRONG_STATE when the filter stops; a failure (reported) when the device stops
  // playing by itself while it should play.
  template <class Done>
  HRESULT waitFor(std::unique_lock<std::mutex>& guard, Done done) {
    Playback& p = *m_playback;
    for (;;) {
      if (IsStopped()) return VFW_E_WRONG_STATE;
      if (m_input.IsFlushing()) return S_FALSE;
      if (done()) return S_OK;
      if (p.playing && (!m_output.healthy() || Steady::now() - p.lastFill > kStalled)) {
        guard.unlock();
        NotifyStreamingError(VFW_E_NO_AUDIO_HARDWARE);
        guard.lock();
        return VFW_E_NO_AUDIO_HARDWARE;
      }
      p.changed.wait_for(guard, kCheck);
    }
  }

  SoundInput m_input;
  std::pair<int, int> m_openFormat{0, 0};  // rate and channels of the open output; the application thread's
  bool m_fresh = false;  // no Run since Stop; guarded by m_filterLock
  std::shared_ptr<Playback> m_playback;
  IReferenceClockPtr m_clockObject;
  media::SoundOutput m_output;  // the application thread's
  // Guarded by the playback's lock:
  bool m_cued = false;          // sound is queued (or the end came) while paused
  std::int64_t m_nextFrame = 0; // after the last sample frame queued
  std::int64_t m_endFrame = -1;
};

SoundInput::SoundInput(SoundRenderer* renderer) : CBaseInputPin(L"Audio Input pin (rendered)", renderer), m_renderer(renderer) {}

STDMETHODIMP SoundInput::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_renderer->receive(sample);
}

STDMETHODIMP SoundInput::BeginFlush() {
  const HRESULT hr = CBaseInputPin::BeginFlush();
  m_renderer->wake();
  return hr;
}

ClassRegistration registration(CLSID_DSoundRender, &createObject<SoundRenderer>);
ClassRegistration defaultRegistration(CLSID_DefaultDirectSoundRenderer, &createObject<SoundRenderer>);

}  // namespace
