#include "cache/cache_commands.h"

#include <exception>

#include "cache/cache_folder.h"
#include "cache/cache_key.h"
#include "cache/stream_download.h"

namespace nuvra::cache {
namespace {

// Runs `fn` when the scope ends, however it ends.
template <typename Fn>
class ScopeExit {
 public:
  explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Fn fn_;
};

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace

CommandResult cached_stream(AudioCache& cache, std::string_view track_id, std::string_view url) {
  try {
    const std::string key = cache_key(track_id, url);
    auto found = find_cached_file(cache.cache_dir, key);
    if (!found.ok()) return CommandResult::failure(*found.error);
    if (!found.value) return CommandResult::success(nullptr);
    return CommandResult::success(path_text(*found.value));
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  }
}

CommandResult warm_stream(AudioCache& cache, std::string_view track_id, std::string_view url) {
  try {
    const CheckedStreamUrl checked = check_stream_url(url, cache.stream_hosts);
    if (checked.error) return CommandResult::failure(*checked.error);

    const std::string key = cache_key(track_id, url);
    auto found = find_cached_file(cache.cache_dir, key);
    if (!found.ok()) return CommandResult::failure(*found.error);
    if (found.value) return CommandResult::success(nullptr);

    // One download per key: the lock is held for the test-and-insert only.
    auto inserted = cache.in_flight_keys.with([&](std::set<std::string>& keys) { return keys.insert(key).second; });
    if (!inserted) return CommandResult::failure("cache_lock_failed");
    if (!*inserted) return CommandResult::success(nullptr);
    // However the download ends (an error, an exception), the key leaves the
    // set; with the lock poisoned meanwhile the removal is skipped.
    ScopeExit release([&] {
      try {
        cache.in_flight_keys.with([&](std::set<std::string>& keys) { keys.erase(key); });
      } catch (...) {
      }
    });

    // Another call may have stored the track between the lookup above and
    // the claim; a second lookup (under the claim, so no download of this
    // key can start meanwhile) keeps it from being fetched a second time.
    auto stored = find_cached_file(cache.cache_dir, key);
    if (!stored.ok()) return CommandResult::failure(*stored.error);
    if (stored.value) return CommandResult::success(nullptr);

    if (!cache.http_client) return CommandResult::failure("no HTTP client");
    auto error = download_stream(checked.url, key, cache.cache_dir, *cache.http_client);
    if (error) return CommandResult::failure(std::move(*error));
    return CommandResult::success(nullptr);
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  }
}

Outcome<nlohmann::ordered_json> cache_status_record(const AudioCache& cache) {
  Outcome<nlohmann::ordered_json> out;
  auto listing = list_cache_entries(cache.cache_dir);
  if (!listing.ok()) {
    out.error = std::move(listing.error);
    return out;
  }
  std::uint64_t bytes = 0;
  for (const auto& e : listing.value) bytes += e.size;
  out.value["entries"] = static_cast<std::uint64_t>(listing.value.size());
  out.value["bytes"] = bytes;
  out.value["maxBytes"] = MAX_CACHE_BYTES;
  out.value["directory"] = path_text(cache.cache_dir);
  return out;
}

CommandResult cache_status(AudioCache& cache) {
  try {
    auto status = cache_status_record(cache);
    if (!status.ok()) return CommandResult::failure(std::move(*status.error));
    return CommandResult::success(std::move(status.value));
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  }
}

CommandResult clear_audio_cache(AudioCache& cache) {
  try {
    if (auto error = clear_cache_folder(cache.cache_dir)) return CommandResult::failure(std::move(*error));
    return CommandResult::success(nullptr);
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  }
}

}  // namespace nuvra::cache
