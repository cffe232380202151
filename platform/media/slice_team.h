// SPDX-License-Identifier: LGPL-2.1-or-later
// A few helper threads that share out the parts of one job with its caller: work that divides
// into independent parts, such as the bands of rows of one picture. Any thread may call run,
// and calls from several threads may overlap; the team serves them in turn.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

class SliceTeam {
 public:
  explicit SliceTeam(int helpers);  // threads besides the callers
  ~SliceTeam();
  SliceTeam(const SliceTeam&) = delete;
  SliceTeam& operator=(const SliceTeam&) = delete;

  // How many parts a job can usefully be cut into.
  int width() const { return int(m_helpers.size()) + 1; }
  // Runs part(0) .. part(parts - 1), on the helpers and the calling thread; returns when all
  // have run. Parts must not throw.
  void run(int parts, const std::function<void(int)>& part);

 private:
  struct Job {
    const std::function<void(int)>* part;
    int parts;
    int next = 0;  // the first part nobody has taken
    int done = 0;
  };
  void help();
  // Under m_lock: the next part of the oldest job with parts left, taken off the queue once
  // its last part is handed out.
  int take(Job& job);

  std::mutex m_lock;
  std::condition_variable m_work;      // a job queued, or stopping
  std::condition_variable m_finished;  // a job's last part is done
  std::deque<Job*> m_jobs;             // jobs with parts not yet taken; guarded by m_lock
  bool m_stop = false;
  std::vector<std::thread> m_helpers;
};

}  // namespace media
