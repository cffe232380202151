// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "../../com/injected_fault.h"
#include "../write_errors.h"

namespace {

// Address space taken for the mapping: pages exist only where written. Past it, pwrite.
constexpr std::size_t kMappingSizes[] = {std::size_t(1) << 40, std::size_t(1) << 36};
// Smaller writes are not worth a hand-over.
constexpr std::size_t kSmallestMapped = 64 * 1024;
// Bytes queued before the writer waits: a few 1080p pictures, dozens of small ones.
constexpr std::size_t kQueueBytes = 32 << 20;
// Bytes waiting to be written before each further team thread joins in.
constexpr std::size_t kBackedUpBytes = 8 << 20;
// Bytes written between unmapping what lies below the writes still queued.
constexpr std::int64_t kUnmapStep = 4 << 20;
// The file grows ahead of the mapped writes in steps, truncated back when it closes.
constexpr std::int64_t kGrowth = 64 << 20;

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

std::uintptr_t pageSize() {
  static const std::uintptr_t size = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  return size;
}

bool overlaps(std::int64_t offset, std::size_t size, std::int64_t otherOffset, std::size_t otherSize) {
  return offset < otherOffset + std::int64_t(otherSize) && otherOffset < offset + std::int64_t(size);
}

}  // namespace

namespace {

// The file a name ends at, symbolic links followed (also a dangling one, to the name it
// gives); the name itself where nothing is there.
std::string resolved(std::string name) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status{};
    if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
    std::string target(std::size_t(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length < 0) return name;
    target.resize(std::size_t(length));
    const std::size_t slash = name.rfind('/');
    name = target.front() == '/' || slash == std::string::npos ? target : name.substr(0, slash + 1) + target;
  }
  return name;
}

// A name in `folder` that nothing has: ".TARGET.XXXXXX.part".
std::string freshName(const std::string& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%06x.part",
                (unsigned(::getpid()) * 2654435761u + ++counter * 40503u + attempt) & 0xffffff);
  return "." + target.substr(0, 200) + suffix;
}

}  // namespace

HRESULT OutputFile::open(const std::string& name) {
  discard();
  if (name.empty()) return HRESULT_INVALID_NAME;
  const std::string file = resolved(name);
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const std::string target = slash == std::string::npos ? file : file.substr(slash + 1);
  if (target.empty() || target == "." || target == "..") return resultFromWriteErrno(EISDIR);
  struct stat existing{};
  const bool exists = ::stat(file.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return resultFromWriteErrno(EISDIR);
  if (exists && (S_ISFIFO(existing.st_mode) || S_ISSOCK(existing.st_mode))) return resultFromWriteErrno(ESPIPE);
  int fd = -1;
  bool readable = true;
  if (exists && (S_ISCHR(existing.st_mode) || S_ISBLK(existing.st_mode))) {
    // A device cannot be renamed over: it is written in place, as it stands.
    fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return resultFromWriteErrno(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    readable = false;
  } else {
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return resultFromWriteErrno(errno);
    // Read and write, which a shared mapping needs.
    fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // No nameless files here: a new file of a name of its own, never through a link.
      for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        m_named = freshName(target, attempt);
        fd = ::openat(dir, m_named.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
      }
      if (fd < 0) m_named.clear();
    }
    if (fd < 0) {
      const int error = errno;
      ::close(dir);
      return resultFromWriteErrno(error);
    }
    // The replaced file's permissions go on.
    if (exists && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
    m_folder = dir;
    m_target = target;
  }
  m_fd = fd;
  m_end = m_size = m_unmappedTo = 0;
  m_failure = S_OK;
  struct statfs disk{};
  if (readable && ::fstatfs(fd, &disk) == 0 && disk.f_type == TMPFS_MAGIC) {
    for (const std::size_t size : kMappingSizes) {
      void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
      if (mapping == MAP_FAILED) continue;
      m_mapping = static_cast<BYTE*>(mapping);
      m_mapped = size;
      break;
    }
  }
  return S_OK;
}

HRESULT OutputFile::write(std::int64_t offset, const BYTE* data, std::size_t size) {
  if (m_fd < 0) return VFW_E_WRONG_STATE;
  if (offset < 0) offset = m_end;
  {
    std::unique_lock lock(m_lock);
    waitForOverlapping(lock, offset, size);
    if (FAILED(m_failure)) return m_failure;
  }
  const std::int64_t end = offset + std::int64_t(size);
  HRESULT hr;
  if (m_mapping != nullptr && end <= std::int64_t(m_mapped)) {
    // Not pwrite: that would wait for the file's lock, which the team's pwrite holds for as
    // long as a picture takes.
    hr = growTo(end);
    if (SUCCEEDED(hr)) hr = copyIntoMapping(offset, data, size, false);
  } else {
    hr = writeNow(offset, data, size);
  }
  if (FAILED(hr)) return hr;
  m_end = std::max(m_end, end);
  m_size = std::max(m_size, m_end);
  unmapWritten();
  return S_OK;
}

HRESULT OutputFile::writeLater(std::int64_t offset, const BYTE* data, std::size_t size, IUnknown* keeper) {
  if (m_fd < 0) return VFW_E_WRONG_STATE;
  if (offset < 0) offset = m_end;
  const std::int64_t end = offset + std::int64_t(size);
  if (m_mapping == nullptr || keeper == nullptr || size < kSmallestMapped || end > std::int64_t(m_mapped))
    return write(offset, data, size);
  if (const HRESULT hr = growTo(end); FAILED(hr)) return hr;
  std::unique_lock lock(m_lock);
  waitForOverlapping(lock, offset, size);
  const auto room = [&] { return FAILED(m_failure) || m_queuedBytes + size <= kQueueBytes || m_jobs.empty(); };
  if (!room()) {
    m_writerWaiting = true;  // writes cannot keep up: the whole team helps
    for (std::size_t i = 0; i < m_team.size(); ++i) m_wake[i].notify_one();
    m_done.wait(lock, room);
    m_writerWaiting = false;
  }
  if (FAILED(m_failure)) return m_failure;
  if (m_team.empty()) {
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    // Past a few threads the kernel's locks on the one file take what more would give.
    const int team = std::clamp(processors / 3, 1, 6);
    m_wake = std::make_unique<std::condition_variable[]>(std::size_t(team));
    try {
      for (int i = 0; i < team; ++i) m_team.emplace_back([this, i] { work(std::size_t(i)); });
    } catch (const std::system_error&) {
      if (m_team.empty()) {
        lock.unlock();
        return write(offset, data, size);
      }
    }
  }
  keeper->AddRef();
  m_jobs.push_back({offset, data, size, keeper, ++m_lastId, false});
  m_queuedBytes += size;
  m_waitingBytes += size;
  m_end = std::max(m_end, end);
  for (std::size_t i = 0; i < m_team.size() && backedUp(i); ++i) m_wake[i].notify_one();
  lock.unlock();
  unmapWritten();
  return S_OK;
}

// The writer's thread. Copies leave pages they share with their neighbours, and writes that
// cannot wait all theirs, in the mapping, where they count as this process's memory: every
// so often the pages below everything still queued leave it. One a copy still goes into is
// only mapped again when touched, as it stays in the file.
void OutputFile::unmapWritten() {
  if (m_mapping == nullptr || m_end - m_unmappedTo < kUnmapStep) return;
  std::int64_t below = m_end;
  {
    std::lock_guard lock(m_lock);
    for (const Job& job : m_jobs) below = std::min(below, job.offset);
  }
  const std::int64_t page = std::int64_t(pageSize());
  below = below / page * page;
  if (below <= m_unmappedTo) return;
  ::madvise(m_mapping + m_unmappedTo, std::size_t(below - m_unmappedTo), MADV_DONTNEED);
  m_unmappedTo = below;
}

HRESULT OutputFile::read(std::int64_t offset, BYTE* data, std::size_t size, std::size_t* read) {
  *read = 0;
  if (m_fd < 0) return E_UNEXPECTED;
  {
    std::unique_lock lock(m_lock);
    waitForWrites(lock);
    if (FAILED(m_failure)) return m_failure;
  }
  // Only what was written: a mapped file may already be longer than its last byte.
  size = std::size_t(std::clamp<std::int64_t>(m_end - offset, 0, std::int64_t(size)));
  while (*read < size) {
    const ssize_t got = ::pread(m_fd, data + *read, size - *read, offset + std::int64_t(*read));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return resultFromWriteErrno(errno);
    if (got == 0) break;
    *read += std::size_t(got);
  }
  return S_OK;
}

HRESULT OutputFile::close() { return finish(true); }

void OutputFile::discard() { finish(false); }

HRESULT OutputFile::finish(bool keep) {
  if (m_fd < 0) return S_OK;
  {
    std::unique_lock lock(m_lock);
    waitForWrites(lock);
    m_closing = true;
  }
  for (std::size_t i = 0; i < m_team.size(); ++i) m_wake[i].notify_all();
  for (std::thread& thread : m_team) thread.join();
  m_team.clear();
  m_closing = false;
  HRESULT hr = m_failure;
  if (m_mapping != nullptr) ::munmap(std::exchange(m_mapping, nullptr), std::exchange(m_mapped, 0));
  if (keep && SUCCEEDED(hr)) {
    // The grown file back to what was written: no tail of zeros.
    if (m_size > m_end && ::ftruncate(m_fd, off_t(m_end)) != 0) hr = resultFromWriteErrno(errno);
    if (SUCCEEDED(hr) && m_folder >= 0) hr = rename();
  }
  if (::close(std::exchange(m_fd, -1)) != 0 && SUCCEEDED(hr) && keep) hr = resultFromWriteErrno(errno);
  forget();
  m_failure = S_OK;
  return keep ? hr : S_OK;
}

// The finished file takes the target's name, in one step that readers of the earlier file
// never see half done.
HRESULT OutputFile::rename() {
  PLATFORM_FAULT_POINT("OutputFile::rename");
  if (m_named.empty()) {
    // A nameless file gets a name of its own first; then the rename.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
    for (unsigned attempt = 0; m_named.empty() && attempt < 100; ++attempt) {
      const std::string name = freshName(m_target, attempt);
      if (::linkat(AT_FDCWD, self, m_folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(m_fd, "", m_folder, name.c_str(), AT_EMPTY_PATH) == 0)
        m_named = name;
      else if (errno != EEXIST)
        return resultFromWriteErrno(errno);
    }
    if (m_named.empty()) return resultFromWriteErrno(EEXIST);
  }
  // On the disk before it takes the name, so that a power cut after the rename cannot leave
  // an empty file where the earlier one was; a write the disk refuses late is said here too.
  if (::fdatasync(m_fd) != 0 && errno != EINVAL) return resultFromWriteErrno(errno);
  if (::renameat(m_folder, m_named.c_str(), m_folder, m_target.c_str()) != 0) return resultFromWriteErrno(errno);
  m_named.clear();
  // The new name itself; a folder that cannot be synced keeps it all the same.
  if (const int folder = ::openat(m_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return S_OK;
}

// Whatever name the unfinished file had goes, and so does the folder.
void OutputFile::forget() {
  if (!m_named.empty()) ::unlinkat(m_folder, m_named.c_str(), 0);
  m_named.clear();
  m_target.clear();
  if (m_folder >= 0) ::close(std::exchange(m_folder, -1));
}

HRESULT OutputFile::writeNow(std::int64_t offset, const BYTE* data, std::size_t left) {
  while (left > 0) {
    const ssize_t written = ::pwrite(m_fd, data, left, off_t(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return resultFromWriteErrno(written < 0 ? errno : ENOSPC);
    data += written;
    offset += written;
    left -= std::size_t(written);
  }
  return S_OK;
}

// The writer's thread, before queueing: the mapping may be written only within the file.
HRESULT OutputFile::growTo(std::int64_t end) {
  if (end <= m_size) return S_OK;
  // A step past a limit on the file's size may still leave room for this write.
  for (const std::int64_t size : {(end + kGrowth - 1) / kGrowth * kGrowth, end}) {
    int result;
    do result = ::ftruncate(m_fd, off_t(size));
    while (result != 0 && errno == EINTR);
    if (result == 0) {
      m_size = size;
      return S_OK;
    }
    if (errno != EFBIG || size == end) break;
  }
  return resultFromWriteErrno(errno);
}

// The pages are made first, where a full disk is an error code (a store into a page that
// cannot be made would be a signal); then the copy; then, when `unmap`, the pages wholly
// written leave this mapping at once, on this thread, staying in the file.
HRESULT OutputFile::copyIntoMapping(std::int64_t offset, const BYTE* data, std::size_t size, bool unmap) {
  BYTE* at = m_mapping + offset;
  const std::uintptr_t page = pageSize();
  const std::uintptr_t first = std::uintptr_t(at) & ~(page - 1);
  const std::uintptr_t last = (std::uintptr_t(at) + size + page - 1) & ~(page - 1);
  int result;
  do result = ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EINVAL) return writeNow(offset, data, size);  // a kernel without it
    return resultFromWriteErrno(errno == EFAULT ? ENOSPC : errno);  // EFAULT: no page to be had
  }
  std::memcpy(at, data, size);
  const std::uintptr_t inner = (std::uintptr_t(at) + page - 1) & ~(page - 1);
  const std::uintptr_t innerEnd = (std::uintptr_t(at) + size) & ~(page - 1);
  if (unmap && innerEnd > inner) ::madvise(reinterpret_cast<void*>(inner), innerEnd - inner, MADV_DONTNEED);
  return S_OK;
}

// Under m_lock: whether team thread `index` has work. The first takes every write. Each
// other thread that joins makes the kernel's locks on the file busier for all of them, so
// they join one by one as writes back up, and all at once when the writer waits for room.
bool OutputFile::backedUp(std::size_t index) const {
  return m_waitingBytes > 0 && (index == 0 || m_writerWaiting || m_waitingBytes > index * kBackedUpBytes);
}

// Team thread `index`. The first writes with pwrite, which costs the kernel least per page;
// as pwrite holds the file's lock, only one thread can, and the others copy through the mapping.
void OutputFile::work(std::size_t index) {
  const bool usesPwrite = index == 0;
  std::unique_lock lock(m_lock);
  while (true) {
    m_wake[index].wait(lock, [&] { return m_closing || backedUp(index); });
    auto job = std::find_if(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return !job.taken; });
    if (job == m_jobs.end()) return;  // closing
    job->taken = true;
    m_waitingBytes -= job->size;
    const Job taken = *job;
    const bool failed = FAILED(m_failure);
    lock.unlock();
    HRESULT hr = S_OK;
    if (!failed)
      hr = usesPwrite ? writeNow(taken.offset, taken.data, taken.size)
                      : copyIntoMapping(taken.offset, taken.data, taken.size, true);
    taken.keeper->Release();
    lock.lock();
    if (FAILED(hr) && SUCCEEDED(m_failure)) m_failure = hr;
    m_queuedBytes -= taken.size;
    m_jobs.erase(std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job& j) { return j.id == taken.id; }));
    m_done.notify_all();
  }
}

// Under m_lock.
void OutputFile::waitForWrites(std::unique_lock<std::mutex>& lock) {
  m_done.wait(lock, [&] { return m_jobs.empty(); });
}

// Under m_lock: what is written next lands after whatever was queued for the same bytes.
void OutputFile::waitForOverlapping(std::unique_lock<std::mutex>& lock, std::int64_t offset, std::size_t size) {
  const auto overlapping = [&](const Job& job) { return overlaps(offset, size, job.offset, job.size); };
  if (std::any_of(m_jobs.begin(), m_jobs.end(), overlapping)) waitForWrites(lock);
}
