#pragma once
// The audio stream cache's record inside the shared state: the folder of
// cached streams, the shared HTTP client that fills it and the keys whose
// download is running. Built once at setup, then shared by reference between
// the worker threads that run the cache commands.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "common/guarded.h"
#include "net/http_client.h"

namespace nuvra::cache {

// Largest stream that is stored; exactly this many bytes is allowed.
inline constexpr std::uint64_t MAX_STREAM_BYTES = 268435456;  // 256 MiB
// The prune keeps the sum of the listed sizes at or below this.
inline constexpr std::uint64_t MAX_CACHE_BYTES = 12884901888;  // 12 GiB

// The two hosts streams may be downloaded from (compared with the URL's
// lower-cased host, whole).
struct StreamHosts {
  std::string service_host;
  std::string community_host;
};

// The keys whose download is running, behind their own lock. A download's
// claim on its key keeps the set itself alive, not the cache: the client's
// last handle may go with the cache, and the downloads it ends then give
// their keys back after the cache's other fields are gone.
class InFlightKeys {
 public:
  using Keys = Guarded<std::set<std::string>>;

  // Runs fn(std::set<std::string>&) under the lock, as Guarded::with does.
  template <typename Fn>
  auto with(Fn&& fn) {
    return keys_->with(std::forward<Fn>(fn));
  }
  void poison_for_test() { keys_->poison_for_test(); }
  // The set for a claim to hold.
  std::shared_ptr<Keys> share() const { return keys_; }

 private:
  std::shared_ptr<Keys> keys_ = std::make_shared<Keys>();
};

struct AudioCache {
  AudioCache(std::filesystem::path dir, net::SharedHttpClient client, StreamHosts hosts)
      : cache_dir(std::move(dir)), http_client(std::move(client)), stream_hosts(std::move(hosts)) {}
  AudioCache(const AudioCache&) = delete;
  AudioCache& operator=(const AudioCache&) = delete;

  const std::filesystem::path cache_dir;
  const net::SharedHttpClient http_client;
  InFlightKeys in_flight_keys;
  const StreamHosts stream_hosts;
};

}  // namespace nuvra::cache
