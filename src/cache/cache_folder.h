#pragma once
// The cache folder as a whole: the lookup of one key's file, the listing,
// the least-recently-used prune and the clearing. No lock protects the
// folder; every call reads it afresh, and downloads hide behind ".part" names
// until they are complete.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/audio_cache.h"

namespace nuvra::cache {

// Text of a system error number, e.g. "No such file or directory".
std::string io_error_text(int error_number);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Either a value or an error text.
template <typename T>
struct Outcome {
  T value{};
  std::optional<std::string> error;
  bool ok() const { return !error; }
};

// The first regular, non-empty file of the folder (in listing order) whose
// name begins with `key` and does not end in ".part". Its modification time
// is set to now (its access time is kept, a link is never followed; a
// failure there is ignored). Nothing found: value empty; folder unreadable:
// the error text.
Outcome<std::optional<std::filesystem::path>> find_cached_file(const std::filesystem::path& dir, std::string_view key);

struct CacheEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;     // bytes of a regular file; 0 for folders and other kinds
  std::int64_t modified = 0;  // modification time, nanoseconds since the epoch
};

// Every entry of the folder except names whose extension is exactly "part",
// in listing order; entries whose metadata cannot be read are left out.
Outcome<std::vector<CacheEntry>> list_cache_entries(const std::filesystem::path& dir);

// Removes the oldest entries (stable among equal times) until the listed
// total is at most `max_bytes`. Only files go: a folder stays. Failed
// removals are passed over. The error is that of the listing.
std::optional<std::string> prune_cache(const std::filesystem::path& dir, std::uint64_t max_bytes = MAX_CACHE_BYTES);

// Removes the files that find_cached_file could answer for `key` (every name
// that begins with it and does not end in ".part"). A file already gone is no
// failure; the error is the listing's, or the first removal's that failed.
std::optional<std::string> remove_cached_files(const std::filesystem::path& dir, std::string_view key);

// Removes every file of the folder, ".part" files included; sub-folders stay.
std::optional<std::string> clear_cache_folder(const std::filesystem::path& dir);

}  // namespace nuvra::cache
