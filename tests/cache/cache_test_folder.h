#pragma once
// A throw-away cache folder for the cache tests, with helpers to plant files
// of given sizes (sparse, so gigabytes cost nothing) and times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace cache_test {

namespace fs = std::filesystem;

using nuvra::test::TempFolder;

inline void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("write " + p.string());
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of `size` bytes that occupies (almost) no disk.
inline void sparse_file(const fs::path& p, std::uint64_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("sparse " + p.string());
  ::close(fd);
}

// Sets both times to `seconds` since the epoch (plus `nanos`).
inline void set_times(const fs::path& p, std::int64_t seconds, long nanos = 0, int flags = AT_SYMLINK_NOFOLLOW) {
  const timespec t[2] = {{seconds, nanos}, {seconds, nanos}};
  if (::utimensat(AT_FDCWD, p.c_str(), t, flags) != 0) throw std::runtime_error("utimensat " + p.string());
}

inline struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p.string());
  return st;
}

// Names in the folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace cache_test
