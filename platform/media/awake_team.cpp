// SPDX-License-Identifier: LGPL-2.1-or-later
#include "awake_team.h"

#include <chrono>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace media {
namespace {
// A processor's hint that this thread is waiting in a loop.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// How long a helper stays awake after a job: longer than the gap between a picture's two
// jobs, far shorter than a picture.
constexpr auto kAwake = std::chrono::microseconds(200);
}  // namespace

AwakeTeam::AwakeTeam(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    try {
      m_helpers.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers only means slower
    }
  }
}

AwakeTeam::~AwakeTeam() {
  m_stop = true;
  m_generation.fetch_add(1);
  m_generation.notify_all();
  for (std::thread& helper : m_helpers) helper.join();
}

void AwakeTeam::work(std::uint32_t generation) {
  std::uint64_t next = m_next.load(std::memory_order_acquire);
  while (std::uint32_t(next >> 32) == generation) {
    const unsigned parts = unsigned(next >> 16) & 0xffffu, index = unsigned(next) & 0xffffu;
    if (index >= parts) return;
    if (!m_next.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) continue;
    // Read once the part is taken: till it is done, the job is still this generation's.
    m_part.load(std::memory_order_relaxed)(m_context.load(std::memory_order_relaxed), int(index));
    m_done.fetch_add(1, std::memory_order_release);
    next = m_next.load(std::memory_order_acquire);
  }
}

void AwakeTeam::run(int parts, Part part, void* context) {
  if (parts <= 1 || parts > 0xffff || m_helpers.empty()) {
    for (int i = 0; i < parts; ++i) part(context, i);
    return;
  }
  const std::uint32_t generation = m_generation.load() + 1;
  m_part.store(part, std::memory_order_relaxed);
  m_context.store(context, std::memory_order_relaxed);
  m_done.store(0, std::memory_order_relaxed);
  m_next.store(std::uint64_t(generation) << 32 | std::uint64_t(parts) << 16, std::memory_order_release);
  m_generation.store(generation, std::memory_order_release);
  m_generation.notify_all();
  work(generation);
  for (int spins = 1; m_done.load(std::memory_order_acquire) < parts; ++spins) {
    pause();
    if (spins % 256 == 0) std::this_thread::yield();  // a helper may have lost its processor
  }
}

void AwakeTeam::help() {
  std::uint32_t seen = m_generation.load();
  while (!m_stop) {
    const auto until = std::chrono::steady_clock::now() + kAwake;
    std::uint32_t now = m_generation.load(std::memory_order_acquire);
    for (int spins = 0; now == seen; now = m_generation.load(std::memory_order_acquire)) {
      pause();
      if (++spins % 64 == 0 && std::chrono::steady_clock::now() > until) {
        m_generation.wait(seen);
        now = m_generation.load(std::memory_order_acquire);
        break;
      }
    }
    if (now == seen) continue;
    seen = now;
    if (m_stop) return;
    work(seen);
  }
}

}  // namespace media
