// SPDX-License-Identifier: LGPL-2.1-or-later
#include "slice_team.h"

#include <algorithm>

namespace media {

// Shares the numbered parts of a job between helper threads and the thread calling run. The Job
// lives on that caller's stack and is queued by pointer; parts are taken and counted under m_lock
// but run with it released. run waits until done equals parts, so no helper touches the Job after
// it returns.
SliceTeam::SliceTeam(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    try {
      m_helpers.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers only means slower
    }
  }
}

SliceTeam::~SliceTeam() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_work.notify_all();
  for (std::thread& helper : m_helpers) helper.join();
}

int SliceTeam::take(Job& job) {
  const int part = job.next++;
  // Removed with its last part, so help never finds a job with nothing left to take.
  if (job.next == job.parts) m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
  return part;
}

void SliceTeam::run(int parts, const std::function<void(int)>& part) {
  if (parts <= 1 || m_helpers.empty()) {
    for (int i = 0; i < parts; ++i) part(i);
    return;
  }
  Job job{&part, parts};
  std::unique_lock lock(m_lock);
  m_jobs.push_back(&job);
  // As many helpers as there are parts besides the caller's; waking more only costs.
  for (int i = 1; i < parts && i < width(); ++i) m_work.notify_one();
  while (job.next < job.parts) {
    const int i = take(job);
    lock.unlock();
    part(i);
    lock.lock();
    // No notification is needed: the only thread waiting for this job is this one.
    ++job.done;
  }
  m_finished.wait(lock, [&] { return job.done == job.parts; });
}

void SliceTeam::help() {
  std::unique_lock lock(m_lock);
  while (true) {
    m_work.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
    if (m_stop) return;
    Job& job = *m_jobs.front();
    const int i = take(job);
    lock.unlock();
    (*job.part)(i);
    lock.lock();
    if (++job.done == job.parts) m_finished.notify_all();
  }
}

}  // namespace media
