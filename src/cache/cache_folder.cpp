#include "cache/cache_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

namespace nuvra::cache {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool is_dot_or_dotdot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Calls fn(name) for every entry; answers the error of opening or reading.
template <typename Fn>
std::optional<std::string> for_each_entry(const std::filesystem::path& dir, Fn&& fn) {
  Dir d(opendir(dir.c_str()));
  if (!d) return io_error_text(errno);
  for (;;) {
    errno = 0;
    dirent* e = readdir(d.get());
    if (!e) {
      if (errno != 0) return io_error_text(errno);
      return std::nullopt;
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    if (!fn(dirfd(d.get()), e->d_name)) return std::nullopt;
  }
}

bool has_part_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // ".part" itself has no extension
  return name.substr(dot + 1) == "part";
}

}  // namespace

std::string io_error_text(int error_number) { return std::generic_category().message(error_number); }

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 < 0x80) len = 1;
    else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 == 0xE0) len = 3, lo = 0xA0;
    else if (b0 >= 0xE1 && b0 <= 0xEC) len = 3;
    else if (b0 == 0xED) len = 3, hi = 0x9F;
    else if (b0 >= 0xEE && b0 <= 0xEF) len = 3;
    else if (b0 == 0xF0) len = 4, lo = 0x90;
    else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
    else if (b0 == 0xF4) len = 4, hi = 0x8F;
    // Length of the well-formed prefix (maximal subpart) starting here.
    size_t good = 1;
    if (len > 1) {
      for (size_t k = 1; k < len && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!fits) break;
        good = k + 1;
      }
    }
    if (len != 0 && good == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += good;
    }
  }
  return out;
}

Outcome<std::optional<std::filesystem::path>> find_cached_file(const std::filesystem::path& dir, std::string_view key) {
  Outcome<std::optional<std::filesystem::path>> result;
  result.error = for_each_entry(dir, [&](int dfd, const char* raw) {
    const std::string_view name(raw);
    if (!name.starts_with(key) || name.ends_with(".part")) return true;
    struct stat st;
    if (fstatat(dfd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    // Only a regular file with content is a cached track; a folder or a link
    // named like a key is not.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return true;
    // Moves the file to the back of the eviction order. Only the
    // modification time changes, and a link put here meanwhile is not followed.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)utimensat(dfd, raw, times, AT_SYMLINK_NOFOLLOW);
    result.value = dir / name;
    return false;
  });
  if (result.error) result.value.reset();
  return result;
}

Outcome<std::vector<CacheEntry>> list_cache_entries(const std::filesystem::path& dir) {
  Outcome<std::vector<CacheEntry>> result;
  result.error = for_each_entry(dir, [&](int dfd, const char* raw) {
    const std::string_view name(raw);
    if (has_part_extension(name)) return true;
    struct stat st;
    if (fstatat(dfd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    CacheEntry entry;
    entry.path = dir / name;
    // A folder's or a link's own size is no cached content.
    entry.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    result.value.push_back(std::move(entry));
    return true;
  });
  if (result.error) result.value.clear();
  return result;
}

std::optional<std::string> prune_cache(const std::filesystem::path& dir, std::uint64_t max_bytes) {
  auto listing = list_cache_entries(dir);
  if (!listing.ok()) return listing.error;
  auto& entries = listing.value;
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    total = e.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + e.size;
  }
  if (total <= max_bytes) return std::nullopt;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.modified < b.modified; });
  for (const auto& e : entries) {
    if (total <= max_bytes) break;
    // unlink, never a recursive removal: a sub-folder stays.
    if (::unlink(e.path.c_str()) == 0) total = e.size > total ? 0 : total - e.size;
  }
  return std::nullopt;
}

std::optional<std::string> remove_cached_files(const std::filesystem::path& dir, std::string_view key) {
  std::optional<std::string> failed;
  auto listing = for_each_entry(dir, [&](int dfd, const char* raw) {
    const std::string_view name(raw);
    // A download in progress is left to finish: it brings a fresh copy.
    if (!name.starts_with(key) || name.ends_with(".part")) return true;
    if (unlinkat(dfd, raw, 0) != 0 && errno != ENOENT && !failed) failed = io_error_text(errno);
    return true;
  });
  return listing ? listing : failed;
}

std::optional<std::string> clear_cache_folder(const std::filesystem::path& dir) {
  return for_each_entry(dir, [](int dfd, const char* raw) {
    (void)unlinkat(dfd, raw, 0);
    return true;
  });
}

}  // namespace nuvra::cache
