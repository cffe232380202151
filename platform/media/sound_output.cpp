// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sound_output.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <string>

#include "../win32/debug_output.h"
#include "../win32/text.h"

namespace media {
namespace {

constexpr int kBufferFrames = 1024;  // about 23 ms at 44,100 Hz
std::mutex g_sdlLock;                // SDL's subsystem calls are not for several threads at once

}  // namespace

SoundOutput::~SoundOutput() { close(); }

void SoundOutput::open(int rate, int channels, Fill fill) {
  close();
  m_fill = std::move(fill);
  m_rate = rate;
  m_channels = channels;
  m_bufferFrames = kBufferFrames;
  std::string reason;
  {
    std::lock_guard sdl(g_sdlLock);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{}, have{};
      want.freq = rate;
      want.format = AUDIO_S16SYS;
      want.channels = Uint8(channels);
      want.samples = Uint16(kBufferFrames);
      want.callback = [](void* self, Uint8* stream, int bytes) {
        auto* output = static_cast<SoundOutput*>(self);
        output->m_fill(reinterpret_cast<std::int16_t*>(stream), bytes / int(sizeof(std::int16_t)) / output->m_channels);
      };
      want.userdata = this;
      // SDL converts to whatever the device takes.
      m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
      if (m_device.load() != 0) {
        m_bufferFrames = have.samples;
        return;
      }
      reason = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    } else {
      reason = SDL_GetError();
    }
  }
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    OutputDebugStringW((L"Sound renderer: no sound device (" + fromUtf8(reason) +
                        L"); playing to a null output paced by the system clock\n")
                           .c_str());
  m_playing = false;
  m_closing = false;
  m_null = std::thread([this] { nullLoop(); });
}

void SoundOutput::play(bool playing) {
  if (m_device != 0) {
    SDL_PauseAudioDevice(m_device, playing ? 0 : 1);  // takes the device lock: no fill runs after a pause
    return;
  }
  std::lock_guard guard(m_lock);
  m_playing = playing;
  m_changed.notify_all();
}

void SoundOutput::close() {
  if (m_device != 0) {
    std::lock_guard sdl(g_sdlLock);
    SDL_CloseAudioDevice(m_device.exchange(0));  // waits for the device's thread
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  if (m_null.joinable()) {
    {
      std::lock_guard guard(m_lock);
      m_closing = true;
      m_changed.notify_all();
    }
    m_null.join();
  }
}

bool SoundOutput::healthy() const {
  const std::uint32_t device = m_device.load();
  return device == 0 || SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_STOPPED;
}

// Takes one buffer's worth whenever the system clock says it has been played. A fill runs
// under m_lock, so a pause or close waits for it, as SDL's device lock does.
void SoundOutput::nullLoop() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::int16_t> scratch(std::size_t(m_bufferFrames) * std::size_t(m_channels));
  const auto period = std::chrono::nanoseconds(std::int64_t(m_bufferFrames) * 1'000'000'000 / m_rate);
  std::unique_lock guard(m_lock);
  Clock::time_point due = Clock::now();
  while (!m_closing) {
    if (!m_playing) {
      m_changed.wait(guard, [&] { return m_closing || m_playing; });
      due = Clock::now();
      continue;
    }
    if (Clock::now() < due) {
      m_changed.wait_until(guard, due);
      continue;
    }
    m_fill(scratch.data(), m_bufferFrames);
    due += period;
  }
}

}  // namespace media
