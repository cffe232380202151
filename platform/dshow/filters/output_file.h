// SPDX-License-Identifier: LGPL-2.1-or-later
// The file a writer fills at offsets. On a RAM disk the cost of writing is the kernel making
// each page, and pwrite does that one page at a time under the file's lock; there, large
// writes that may wait go to a team of threads: one writes with pwrite, which costs the kernel
// least, and the others, as far as writes back up, copy through a shared mapping, each page
// made ahead of its copy with an error, not a signal, when the disk is full. Writes that
// cannot wait go through the mapping too, so that they never wait for the file's lock.
// Everything else is pwrite on the caller's thread.
//
// A file is written to a new nameless file beside its target and takes the target's name
// only when finished: an earlier file of that name stays whole until then, and a run that
// fails, is killed or is abandoned leaves nothing. A symbolic link is followed to the file
// it names, which is replaced there. A device is written in place.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../com/unknown.h"
#include "../../platform_api.h"

class PLATFORM_API OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Starts the file that will take `name`; a pipe, socket or folder there is refused (an AVI
  // is written with seeks back to its headers).
  HRESULT open(const std::string& name);
  bool isOpen() const { return m_fd >= 0; }

  // Writes before returning; a negative offset is where the file ends.
  HRESULT write(std::int64_t offset, const BYTE* data, std::size_t size);
  // May write later on another thread; `keeper` is held until then, which keeps `data`. A
  // failure of such a write is what the next call returns.
  HRESULT writeLater(std::int64_t offset, const BYTE* data, std::size_t size, IUnknown* keeper);
  // Waits for every write before it, then reads up to `size` bytes; `read` is short at the end.
  HRESULT read(std::int64_t offset, BYTE* data, std::size_t size, std::size_t* read);
  // Waits for every write, ends the file where its last byte was written and gives it the
  // target's name; the first failure, after which the target is as it was. Nothing when not
  // open.
  HRESULT close();
  // Waits for every write and throws the file away; the target is as it was.
  void discard();

 private:
  struct Job {
    std::int64_t offset;
    const BYTE* data;
    std::size_t size;
    IUnknown* keeper;  // a reference
    std::uint64_t id;
    bool taken;  // by a team thread; the job stays queued until written
  };
  HRESULT finish(bool keep);
  HRESULT rename();
  void forget();
  HRESULT writeNow(std::int64_t offset, const BYTE* data, std::size_t size);
  HRESULT copyIntoMapping(std::int64_t offset, const BYTE* data, std::size_t size, bool unmap);
  HRESULT growTo(std::int64_t end);
  void unmapWritten();
  bool backedUp(std::size_t index) const;
  void work(std::size_t index);
  void waitForWrites(std::unique_lock<std::mutex>& lock);
  void waitForOverlapping(std::unique_lock<std::mutex>& lock, std::int64_t offset, std::size_t size);

  int m_fd = -1;
  int m_folder = -1;        // where the target is; -1 for a device written in place
  std::string m_target;     // its name in m_folder
  std::string m_named;      // when the file system has no nameless files: the file's own name
  std::int64_t m_end = 0;   // where the last byte written ends
  std::int64_t m_size = 0;  // the file's length, ahead of m_end while mapped writes go on
  std::int64_t m_unmappedTo = 0;  // no page of the mapping below it is left mapped but by rewrites
  BYTE* m_mapping = nullptr;
  std::size_t m_mapped = 0;

  std::mutex m_lock;  // the jobs, the count at work and the first failure
  std::unique_ptr<std::condition_variable[]> m_wake;  // each team thread: work for it, or the end
  std::condition_variable m_done;    // the writer: room in the queue, or all written
  std::deque<Job> m_jobs;
  std::size_t m_queuedBytes = 0;
  std::size_t m_waitingBytes = 0;  // queued and not yet taken
  std::uint64_t m_lastId = 0;
  bool m_closing = false;
  bool m_writerWaiting = false;  // for room in the queue
  HRESULT m_failure = S_OK;
  std::vector<std::thread> m_team;
};
