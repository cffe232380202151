// SPDX-License-Identifier: LGPL-2.1-or-later
// A sound device that asks for its samples: SDL2's audio output (SDL_AUDIODRIVER and SDL's
// other settings apply as SDL documents them), or, where no device opens, a null output that
// takes samples at the pace of the system clock and drops them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

// The owner's thread opens, plays, pauses and closes; `fill` runs on the output's own thread.
class SoundOutput {
 public:
  // Writes `frames` interleaved 16-bit sample frames into `samples`.
  using Fill = std::function<void(std::int16_t* samples, int frames)>;

  SoundOutput() = default;
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // Opens paused. Falls back to the null output, and says why on the debugger output once.
  void open(int rate, int channels, Fill fill);
  // Pausing returns once a fill under way has ended.
  void play(bool playing);
  // No fill runs once it returns.
  void close();
  // False once the device has stopped by itself (lost, failed).
  bool healthy() const;
  // Sample frames the output asks for at a time.
  int bufferFrames() const { return m_bufferFrames; }
  bool isNull() const { return m_device == 0 && m_null.joinable(); }

 private:
  void nullLoop();

  Fill m_fill;
  int m_rate = 0, m_channels = 0, m_bufferFrames = 0;
  std::atomic<std::uint32_t> m_device{0};  // SDL's; 0 for the null output; read by healthy() on any thread

  std::mutex m_lock;  // the null output's flags
  std::condition_variable m_changed;
  bool m_playing = false, m_closing = false;
  std::thread m_null;
};

}  // namespace media
