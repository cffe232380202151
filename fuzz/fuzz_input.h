// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers the fuzz targets share: reading typed values off the fuzzer's bytes, and handing
// bytes to the platform as a file.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace fuzz_input {

// Takes values off the front of the input; past its end every value is zero or empty.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  template <class T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof value, m_size - m_at);
    std::memcpy(&value, m_data + m_at, n);
    m_at += n;
    return value;
  }
  // Up to `limit` bytes; the length comes from the input too.
  std::string bytes(std::size_t limit) {
    const std::size_t n = std::min<std::size_t>(take<std::uint16_t>() % (limit + 1), m_size - m_at);
    std::string text(reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
    return text;
  }
  bool empty() const { return m_at >= m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// The input split at its zero bytes.
inline std::vector<std::string> split(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back().push_back(char(data[i]));
  }
  return parts;
}

// A folder of this process's own for the files a target writes, made once.
inline const std::filesystem::path& workFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("clipweave-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

inline std::filesystem::path writeFile(const char* name, const std::uint8_t* data, std::size_t size) {
  const auto path = workFolder() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return path;
}

// The inputs this process took all the way through a target. A target whose kept seeds are
// all good input counts them, so that a replay can tell a seed that ran whole from one that
// was refused on the way and proved nothing.
inline int& wholeRuns() {
  static int runs = 0;
  return runs;
}

// A broken invariant: abort, so the fuzzer keeps the input and a replay fails.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzz_input
