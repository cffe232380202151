// SPDX-License-Identifier: LGPL-2.1-or-later
// Helper threads for jobs that follow each other closely, such as the slices of each picture
// a codec codes, twice a picture: between jobs the helpers stay awake a little while, so that
// the next job starts at once instead of after each helper has been woken. One caller at a
// time.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "../platform_api.h"

namespace media {

class PLATFORM_API AwakeTeam {
 public:
  using Part = void (*)(void* context, int part);

  explicit AwakeTeam(int helpers);  // threads besides the caller
  ~AwakeTeam();
  AwakeTeam(const AwakeTeam&) = delete;
  AwakeTeam& operator=(const AwakeTeam&) = delete;

  int width() const { return int(m_helpers.size()) + 1; }
  // Runs part(context, 0) .. part(context, parts - 1) on the helpers and the calling thread;
  // returns when all have run. Past 65,535 parts, all run on the caller.
  void run(int parts, Part part, void* context);

 private:
  void help();
  // Takes and runs parts of the job of generation `generation` while it has any left.
  void work(std::uint32_t generation);

  // The job: written by the caller before it publishes the job's generation in m_next, and
  // not again until every part of it is done.
  std::atomic<Part> m_part{nullptr};
  std::atomic<void*> m_context{nullptr};
  // The job's generation (the high 32 bits), its parts (16 bits) and the next part not taken
  // (the low 16): a part is taken only of the job it was counted for.
  std::atomic<std::uint64_t> m_next{0};
  std::atomic<int> m_done{0};
  std::atomic<std::uint32_t> m_generation{0};  // helpers wait on it; bumped for each job and to stop
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_helpers;
};

}  // namespace media
