// SPDX-License-Identifier: LGPL-2.1-or-later
// What writing an uncompressed programme costs on a RAM disk, before any decoding: the kernel
// makes every page of the file. One thread with pwrite (which holds the file's lock) against
// copies through a shared mapping from several threads, each page made ahead of its copy and
// let go after it, as the file writer does. A minute of 640x360 pictures, the size of the
// whole-files run's output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPicture = 640 * 360 * 3;
constexpr std::size_t kPictures = 1500;
constexpr std::size_t kBytes = kPicture * kPictures;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

const std::string& scratchName() {
  static const std::string name = "/dev/shm/clipweave-ram-disk-writes-" + std::to_string(::getpid());
  return name;
}

bool onRamDisk() {
  struct statfs disk{};
  return ::statfs("/dev/shm", &disk) == 0 && disk.f_type == TMPFS_MAGIC;
}

// Opens a new file, times `write(fd)`, and removes the file untimed: freeing a gigabyte of
// pages is the next run's cost otherwise.
template <class Write>
void timeWrites(benchmark::State& state, Write write) {
  if (!onRamDisk()) {
    state.SkipWithError("/dev/shm is not a RAM disk");
    return;
  }
  for (auto _ : state) {
    const int fd = ::open(scratchName().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !write(fd)) {
      state.SkipWithError("cannot write to /dev/shm");
      if (fd >= 0) ::close(fd);
      break;
    }
    state.PauseTiming();
    ::close(fd);
    ::unlink(scratchName().c_str());
    state.ResumeTiming();
  }
  ::unlink(scratchName().c_str());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

void Pwrite(benchmark::State& state) {
  const std::vector<char> picture(kPicture, 7);
  timeWrites(state, [&](int fd) {
    for (std::size_t i = 0; i < kPictures; ++i)
      if (::pwrite(fd, picture.data(), kPicture, off_t(i * kPicture)) != ssize_t(kPicture)) return false;
    return true;
  });
}

void SharedMapping(benchmark::State& state) {
  const int threads = int(state.range(0));
  const std::vector<char> picture(kPicture, 7);
  timeWrites(state, [&](int fd) {
    if (::ftruncate(fd, off_t(kBytes)) != 0) return false;
    void* mapping = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return false;
    char* const base = static_cast<char*>(mapping);
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto copy = [&] {
      for (std::size_t i; (i = next++) < kPictures;) {
        char* at = base + i * kPicture;
        const std::uintptr_t first = std::uintptr_t(at) & ~(page - 1);
        const std::uintptr_t last = (std::uintptr_t(at) + kPicture + page - 1) & ~(page - 1);
        if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0) failed = true;
        if (failed) return;
        std::memcpy(at, picture.data(), kPicture);
        const std::uintptr_t inner = (std::uintptr_t(at) + page - 1) & ~(page - 1);
        const std::uintptr_t innerEnd = (std::uintptr_t(at) + kPicture) & ~(page - 1);
        ::madvise(reinterpret_cast<void*>(inner), innerEnd - inner, MADV_DONTNEED);
      }
    };
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) team.emplace_back(copy);
    for (std::thread& thread : team) thread.join();
    ::munmap(mapping, kBytes);
    return !failed;
  });
}

}  // namespace

BENCHMARK(Pwrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(SharedMapping)->Arg(1)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
