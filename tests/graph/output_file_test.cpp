// SPDX-License-Identifier: LGPL-2.1-or-later
// The file writer's file: writes that may wait land exactly where and when they should, on a
// RAM disk (through the mapping, from the team) as on any other disk, and failures come back
// as codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <platform/com/injected_fault.h>
#include <platform/dshow/filters/output_file.h>
#include <platform/dshow/write_errors.h>

#include "test_media.h"

namespace {

// Keeps one write's bytes; its last release spoils and frees them, so that a copy made after
// it shows (and the sanitizer catches it).
class Keeper final : public IUnknown {
 public:
  Keeper(std::vector<BYTE> bytes, std::atomic<int>& released) : bytes(std::move(bytes)), m_released(released) {}
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_references;
    if (left == 0) {
      std::memset(bytes.data(), 0xEE, bytes.size());
      ++m_released;
      delete this;
    }
    return left;
  }
  std::vector<BYTE> bytes;

 private:
  std::atomic<ULONG> m_references{1};
  std::atomic<int>& m_released;
};

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutputFileOn : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "ram_disk") {
      ram = testing_media::ramScratch("output_file");
      if (ram.folder.empty()) GTEST_SKIP() << "no RAM disk with room at /dev/shm";
      folder = ram.folder;
    } else {
      folder = testing_media::scratch("output_file");
    }
  }
  testing_media::RamScratch ram;
  std::filesystem::path folder;
};

// As a multiplexer writes: a header, then chunk heads now and pictures later, the header
// rewritten at the end, and one rewrite over bytes still queued, which must land last.
TEST_P(OutputFileOn, WritesLandInOrderAndKeepersGoOnceWritten) {
  const std::filesystem::path file = folder / "out.bin";
  std::mt19937 random(7);
  std::vector<BYTE> expected(4096, 0);
  std::atomic<int> released{0};
  int keepers = 0;
  OutputFile out;
  ASSERT_EQ(S_OK, out.open(file.string()));
  std::vector<BYTE> header(4096, 'H');
  ASSERT_EQ(S_OK, out.write(0, header.data(), header.size()));
  std::memcpy(expected.data(), header.data(), header.size());
  for (int i = 0; i < 120; ++i) {
    const BYTE head[8] = {'0', '0', 'd', 'b', BYTE(i), 0, 0, 0};
    ASSERT_EQ(S_OK, out.write(-1, head, sizeof head));
    expected.insert(expected.end(), head, head + sizeof head);
    // Odd sizes, so that pictures share pages with their neighbours.
    std::vector<BYTE> picture(300'001 + random() % 200'000);
    for (BYTE& b : picture) b = BYTE(random());
    const std::int64_t at = std::int64_t(expected.size());
    expected.insert(expected.end(), picture.begin(), picture.end());
    auto* keeper = new Keeper(std::move(picture), released);
    ++keepers;
    ASSERT_EQ(S_OK, out.writeLater(at, keeper->bytes.data(), keeper->bytes.size(), keeper));
    keeper->Release();
    if (i == 60) {
      const std::vector<BYTE> over(1000, 'R');
      ASSERT_EQ(S_OK, out.write(at + 5000, over.data(), over.size()));
      std::memcpy(expected.data() + at + 5000, over.data(), over.size());
    }
  }
  const std::vector<BYTE> finalHeader(64, 'F');
  ASSERT_EQ(S_OK, out.write(0, finalHeader.data(), finalHeader.size()));
  std::memcpy(expected.data(), finalHeader.data(), finalHeader.size());
  ASSERT_EQ(S_OK, out.close());
  EXPECT_EQ(keepers, released.load());
  const std::string written = readAll(file);
  ASSERT_EQ(expected.size(), written.size()) << "the file ends where its last byte was written";
  EXPECT_TRUE(std::memcmp(expected.data(), written.data(), expected.size()) == 0);
}

// A file that may not grow (a full disk, a size limit): the write that meets it, or the next
// call, returns the code; nothing is left queued or kept.
TEST_P(OutputFileOn, AFileThatCannotGrowGivesDiskFull) {
  const std::string file = (folder / "limited.bin").string();
  const auto writeUnderALimit = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::atomic<int> released{0};
        OutputFile out;
        if (out.open(file) != S_OK) _exit(10);
        HRESULT hr = S_OK;
        int made = 0;
        for (; made < 40 && SUCCEEDED(hr); ++made) {
          auto* keeper = new Keeper(std::vector<BYTE>(100'000, BYTE(made)), released);
          hr = out.writeLater(std::int64_t(made) * 100'000, keeper->bytes.data(), keeper->bytes.size(), keeper);
          keeper->Release();
        }
        const HRESULT closed = out.close();
        if (hr != HRESULT_DISK_FULL && closed != HRESULT_DISK_FULL) _exit(11);
        if (made < 10) _exit(12);  // what fits is written: ten of them do
        _exit(released.load() == made ? 0 : 13);
  };
  EXPECT_EXIT(writeUnderALimit(), ::testing::ExitedWithCode(0), "");
}

// The file takes its name only when closed whole: until then, and for ever after a failure
// or a discard, the earlier file is all there is, and no other name is left in the folder.
TEST_P(OutputFileOn, TheTargetChangesOnlyWhenTheFileIsFinished) {
  const std::filesystem::path file = folder / "out.bin";
  const std::vector<BYTE> big(3 << 20, 'N');
  enum class End { Closed, Discarded, RenameFails };
  for (const End end : {End::Discarded, End::RenameFails, End::Closed}) {
    SCOPED_TRACE(int(end));
    testing_media::writeBytes(file, "earlier");
    ::chmod(file.c_str(), 0640);
    OutputFile out;
    ASSERT_EQ(S_OK, out.open(file.string()));
    std::atomic<int> released{0};
    auto* keeper = new Keeper(big, released);
    ASSERT_EQ(S_OK, out.writeLater(0, keeper->bytes.data(), keeper->bytes.size(), keeper));
    keeper->Release();
    ASSERT_EQ(S_OK, out.write(-1, big.data(), 10));
    EXPECT_TRUE(readAll(file) == "earlier") << "the target changed before the end";
    HRESULT closed = S_OK;
    if (end == End::Discarded) {
      out.discard();
    } else if (end == End::RenameFails) {
      const ScopedFault fault("OutputFile::rename", HRESULT_WRITE_FAULT);
      closed = out.close();
    } else {
      closed = out.close();
    }
    EXPECT_EQ(released.load(), 1);
    const auto names = [&] {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path().filename());
      return found;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
    if (end == End::Closed) {
      EXPECT_EQ(S_OK, closed);
      const std::string written = readAll(file);
      EXPECT_EQ(written.size(), big.size() + 10) << "the file ends where its last byte was written";
      EXPECT_EQ(written.find_first_not_of('N'), std::string::npos);
      EXPECT_EQ(std::filesystem::status(file).permissions(),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read)
          << "the replaced file's permissions go on";
    } else {
      EXPECT_EQ(end == End::Discarded, SUCCEEDED(closed));
      EXPECT_TRUE(readAll(file) == "earlier");
    }
  }
}

long residentFileMemoryKb() {  // of this process: what it has mapped of shared memory files
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssShmem:", 0) == 0) return std::stol(line.substr(9));
  return -1;
}

// A long run's many small writes (chunk heads, sound, compressed pictures) leave no more of
// the file in this process's memory than a few megabytes, on a RAM disk as elsewhere.
TEST_P(OutputFileOn, ManySmallWritesDoNotStayInMemory) {
  const long before = residentFileMemoryKb();
  if (before < 0) GTEST_SKIP() << "no RssShmem in /proc/self/status";
  OutputFile out;
  ASSERT_EQ(S_OK, out.open((folder / "small.bin").string()));
  const std::vector<BYTE> chunk(7'001, 'c');
  long most = 0;
  for (int i = 0; i < 64 * 150; ++i) {  // 64 MB
    ASSERT_EQ(S_OK, out.write(-1, chunk.data(), chunk.size()));
    if (i % 500 == 0) most = std::max(most, residentFileMemoryKb() - before);
  }
  EXPECT_LT(most, 12 * 1024) << "kB of the file mapped";
  ASSERT_EQ(S_OK, out.close());
  EXPECT_EQ(std::uintmax_t(64 * 150) * chunk.size(), std::filesystem::file_size(folder / "small.bin"));
}

INSTANTIATE_TEST_SUITE_P(Disks, OutputFileOn, ::testing::Values("ram_disk", "scratch"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
