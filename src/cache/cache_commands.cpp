#include "cache/cache_commands.h"

#include <exception>
#include <future>
#include <memory>

#include "cache/cache_folder.h"
#include "cache/cache_key.h"
#include "cache/stream_download.h"

namespace nuvra::cache {
namespace {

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

void start_warm_stream(AudioCache& cache, std::string_view track_id, std::string_view url, BlockingRunner finish_on,
                       std::function<void(CommandResult)> done, bool replace) {
  // Holds the key in the in-flight set until the download's answer is
  // given, however it ends (an error, an exception), also when that is after
  // the cache has gone.
  struct Claim {
    std::shared_ptr<InFlightKeys::Keys> in_flight;
    std::string key;
    bool held = true;
    void release() {
      if (!held) return;
      held = false;
      // With the lock poisoned meanwhile the removal is skipped.
      try {
        in_flight->with([&](std::set<std::string>& keys) { keys.erase(key); });
      } catch (...) {
      }
    }
    ~Claim() { release(); }
  };
  std::shared_ptr<Claim> claim;
  try {
    const CheckedStreamUrl checked = check_stream_url(url, cache.stream_hosts);
    if (checked.error) return done(CommandResult::failure(*checked.error));

    const std::string key = cache_key(track_id, url);
    // The page's engine could not play the copy it was given (broken on
    // disk, or stored by an older build): that copy goes before anything
    // else, so that it is never answered again, however the download ends.
    if (replace) {
      if (auto error = remove_cached_files(cache.cache_dir, key)) return done(CommandResult::failure(*error));
    }
    auto found = find_cached_file(cache.cache_dir, key);
    if (!found.ok()) return done(CommandResult::failure(*found.error));
    if (found.value) return done(CommandResult::success(nullptr));

    // One download per key: the lock is held for the test-and-insert only.
    auto inserted = cache.in_flight_keys.with([&](std::set<std::string>& keys) { return keys.insert(key).second; });
    if (!inserted) return done(CommandResult::failure("cache_lock_failed"));
    if (!*inserted) return done(CommandResult::success(nullptr));
    claim.reset(new Claim{cache.in_flight_keys.share(), key});

    // Another call may have stored the track between the lookup above and
    // the claim; a second lookup (under the claim, so no download of this
    // key can start meanwhile) keeps it from being fetched a second time.
    auto stored = find_cached_file(cache.cache_dir, key);
    std::optional<CommandResult> early;
    if (!stored.ok()) early = CommandResult::failure(*stored.error);
    else if (stored.value) early = CommandResult::success(nullptr);
    else if (!cache.http_client) early = CommandResult::failure("no HTTP client");
    if (early) {
      claim->release();
      return done(std::move(*early));
    }

    start_download_stream(checked.url, key, cache.cache_dir, *cache.http_client, std::move(finish_on),
                          [claim, done](std::optional<std::string> error) {
                            claim->release();
                            done(error ? CommandResult::failure(std::move(*error)) : CommandResult::success(nullptr));
                          });
  } catch (const std::exception& e) {
    if (claim) claim->release();
    done(CommandResult::failure(e.what()));
  }
}

CommandResult warm_stream(AudioCache& cache, std::string_view track_id, std::string_view url, bool replace) {
  std::promise<CommandResult> answer;
  auto result = answer.get_future();
  start_warm_stream(
      cache, track_id, url, [](std::function<void()> work) { work(); },
      [&answer](CommandResult r) { answer.set_value(std::move(r)); }, replace);
  return result.get();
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
