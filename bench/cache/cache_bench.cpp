// Audio cache benchmark: prints its measurements and ratios; no pass/fail.
//
// Run:  NUVRA_BUILD_DIR=build-x scripts/build && nice build-x/bench/cache/cache_bench [--quick]
//       nice build-x/bench/cache/cache_bench --downloads N
// It needs about 600 MB of free disk in the temporary folder (two 256 MiB
// downloads, removed again) and the curl command-line tool for the
// comparison. --quick skips the 50 000-file lookup and the 100 000-file prune.
// --downloads N runs only parts 3 and 4, N times over, so that their spread
// (the noise a change must stay within) shows.
//
// 1. cached_stream latency (p50, p99) for a hit and for a miss with 100,
//    1 000, 10 000 and 50 000 files in the folder, beside a bare readdir of
//    the same folder (the floor that any scan-based lookup pays).
// 2. prune time for 1 000 to 100 000 sparse files, when nothing must go and
//    when the oldest few must go.
// 3. warm_stream throughput for a 256 MiB body over loopback TLS from the
//    test server, against the curl tool fetching the same body from the same
//    server in the same run, and the peak resident memory of this process
//    (server included) during the download.
// 4. warm_stream of 8 MiB tracks one after the other, each a whole store
//    (download, flush to disk, rename, folder flush, prune): the total and
//    the median per track, at loopback speed (32 tracks) and paced to about
//    32 MiB/s (8 tracks), where the disk keeps up with the network.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cache/cache_commands.h"
#include "cache/cache_folder.h"
#include "cache/cache_key.h"
#include "support/https_test_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "nuvra-cache-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void touch_file(const fs::path& p, std::uint64_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
  ::close(fd);
}

size_t bare_readdir(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  size_t n = 0;
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}

void lookup_latency(bool quick) {
  std::printf("\n== cached_stream latency (microseconds)\n");
  std::printf("%8s %10s %10s %10s %10s %10s %10s %12s\n", "files", "hit p50", "hit p99", "miss p50", "miss p99",
              "readdir50", "readdir99", "miss/readdir");
  for (size_t count : {100, 1000, 10000, 50000}) {
    if (quick && count > 10000) continue;
    Folder folder;
    std::vector<std::string> ids;
    for (size_t i = 0; i < count; ++i) {
      ids.push_back("yt:" + std::to_string(i));
      touch_file(folder.path / (nuvra::cache::cache_key(ids.back(), "") + ".mp3"), 1);
    }
    nuvra::cache::AudioCache cache(folder.path, nullptr, {});
    const int rounds = count >= 50000 ? 100 : count >= 10000 ? 200 : 1000;
    std::mt19937 rng(42);
    std::vector<double> hit, miss, floor;
    for (int r = 0; r < rounds; ++r) {
      const auto& id = ids[rng() % ids.size()];
      auto t0 = Clock::now();
      auto h = nuvra::cache::cached_stream(cache, id, "");
      auto t1 = Clock::now();
      auto m = nuvra::cache::cached_stream(cache, "absent:" + std::to_string(r), "");
      auto t2 = Clock::now();
      volatile size_t n = bare_readdir(folder.path);
      (void)n;
      auto t3 = Clock::now();
      if (!h.ok || h.value.is_null() || !m.ok || !m.value.is_null()) std::abort();
      hit.push_back(micros(t1 - t0));
      miss.push_back(micros(t2 - t1));
      floor.push_back(micros(t3 - t2));
    }
    std::printf("%8zu %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %12.2f\n", count, percentile(hit, 0.5),
                percentile(hit, 0.99), percentile(miss, 0.5), percentile(miss, 0.99), percentile(floor, 0.5),
                percentile(floor, 0.99), percentile(miss, 0.5) / percentile(floor, 0.5));
  }
}

void prune_time(bool quick) {
  std::printf("\n== prune_cache (milliseconds)\n");
  std::printf("%8s %14s %14s %10s\n", "files", "under limit", "over limit", "removed");
  for (size_t count : {1000, 10000, 100000}) {
    if (quick && count > 10000) continue;
    Folder folder;
    // Sparse files that add up to exactly the limit.
    const std::uint64_t each = nuvra::cache::MAX_CACHE_BYTES / count;
    const std::uint64_t rest = nuvra::cache::MAX_CACHE_BYTES - each * count;
    for (size_t i = 0; i < count; ++i) {
      const fs::path p = folder.path / ("f" + std::to_string(i) + ".mp3");
      touch_file(p, each + (i == 0 ? rest : 0));
      const timespec t[2] = {{static_cast<time_t>(1600000000 + (i * 7919) % count), 0},
                             {static_cast<time_t>(1600000000 + (i * 7919) % count), 0}};
      ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    }
    auto t0 = Clock::now();
    if (nuvra::cache::prune_cache(folder.path)) std::abort();
    auto t1 = Clock::now();
    // Three times one file's size over the limit: the oldest three go.
    touch_file(folder.path / "new.mp3", 3 * each);
    auto t2 = Clock::now();
    if (nuvra::cache::prune_cache(folder.path)) std::abort();
    auto t3 = Clock::now();
    size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.path)) ++left;
    std::printf("%8zu %14.2f %14.2f %10zu\n", count, micros(t1 - t0) / 1000, micros(t3 - t2) / 1000, count + 1 - left);
  }
}

// A "Vm..." line of /proc/self/status, in KiB.
long proc_status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

void download_throughput() {
  std::printf("\n== 256 MiB over loopback TLS\n");
  constexpr std::uint64_t size = nuvra::cache::MAX_STREAM_BYTES;
  nuvra::test::HttpsTestServer server([&](const nuvra::test::HttpRequest&, nuvra::test::Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, size);
    res.send_repeated('a', size);
  });
  Folder folder;
  auto options = nuvra::net::stream_client_options("GTK", nuvra::test::default_test_pki().ca_pem);
  options.connect_to = server.connect_to_all();
  auto built = nuvra::net::HttpClient::build(options);
  if (!built.client) std::abort();
  nuvra::cache::AudioCache cache(folder.path, built.client, {"music.nuvra.test", "nuvra.test"});

  // Reset the peak so that it covers the download alone.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long rss_before = proc_status_kib("VmRSS");
  auto t0 = Clock::now();
  auto result = nuvra::cache::warm_stream(cache, "bench", "https://music.nuvra.test/big.mp3");
  auto t1 = Clock::now();
  const long peak = proc_status_kib("VmHWM");
  if (!result.ok) {
    std::printf("warm_stream failed: %s\n", result.error.c_str());
    return;
  }
  const double ours = std::chrono::duration<double>(t1 - t0).count();
  fs::remove(folder.path / (nuvra::cache::cache_key("bench", "") + ".mp3"));

  const fs::path ca = folder.path / "ca.pem";
  std::ofstream(ca) << nuvra::test::default_test_pki().ca_pem;
  const fs::path out = folder.path / "curl.out";
  const std::string command = "curl -sS --fail --cacert '" + ca.string() + "' --connect-to '" +
                              server.connect_to("music.nuvra.test") + "' -o '" + out.string() +
                              "' https://music.nuvra.test/big.mp3";
  auto t2 = Clock::now();
  const int rc = std::system(command.c_str());
  auto t3 = Clock::now();
  const double theirs = std::chrono::duration<double>(t3 - t2).count();
  const double mib = static_cast<double>(size) / (1024 * 1024);
  std::printf("warm_stream      %8.3f s %9.1f MiB/s\n", ours, mib / ours);
  if (rc == 0) {
    std::printf("curl tool        %8.3f s %9.1f MiB/s\n", theirs, mib / theirs);
    std::printf("ratio            %8.2f (warm_stream time / curl time)\n", ours / theirs);
  } else {
    std::printf("curl tool failed (exit %d)\n", rc);
  }
  std::printf("resident memory  %ld KiB before, %ld KiB peak during warm_stream (+%ld KiB; server in-process)\n",
              rss_before, peak, peak - rss_before);
}

// Without a pause the server sends as fast as loopback TLS goes (faster
// than most disks write); with one it sends 256 KiB pieces with that pause
// before each, as a fast real network would (8 ms: about 32 MiB/s).
void track_stores(int tracks, std::chrono::milliseconds pause) {
  constexpr std::uint64_t kTrackBytes = 8 * 1024 * 1024;
  if (pause.count() == 0) {
    std::printf("\n== %d tracks of 8 MiB stored one after the other, at loopback speed\n", tracks);
  } else {
    std::printf("\n== %d tracks of 8 MiB stored one after the other, 256 KiB every %lld ms\n", tracks,
                static_cast<long long>(pause.count()));
  }
  const std::string body(kTrackBytes, 't');
  nuvra::test::HttpsTestServer server([&](const nuvra::test::HttpRequest&, nuvra::test::Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, kTrackBytes);
    if (pause.count() == 0) {
      res.send(body);
    } else {
      res.drip(body, 256 * 1024, pause);
    }
  });
  Folder folder;
  auto options = nuvra::net::stream_client_options("GTK", nuvra::test::default_test_pki().ca_pem);
  options.connect_to = server.connect_to_all();
  auto built = nuvra::net::HttpClient::build(options);
  if (!built.client) std::abort();
  nuvra::cache::AudioCache cache(folder.path, built.client, {"music.nuvra.test", "nuvra.test"});
  std::vector<double> each;
  const auto t0 = Clock::now();
  for (int i = 0; i < tracks; ++i) {
    const auto a = Clock::now();
    auto result = nuvra::cache::warm_stream(cache, "track:" + std::to_string(i), "https://music.nuvra.test/t.mp3");
    const auto b = Clock::now();
    if (!result.ok) {
      std::printf("warm_stream failed: %s\n", result.error.c_str());
      return;
    }
    each.push_back(micros(b - a) / 1000);
  }
  const double total = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("total            %8.3f s %9.1f MiB/s\n", total, tracks * 8.0 / total);
  std::printf("per track        %8.1f ms median, %8.1f ms p90\n", percentile(each, 0.5), percentile(each, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--downloads") {
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    for (int r = 0; r < rounds; ++r) {
      std::printf("\n#### round %d\n", r + 1);
      download_throughput();
      track_stores(32, std::chrono::milliseconds(0));
      track_stores(8, std::chrono::milliseconds(8));
    }
    return 0;
  }
  const bool quick = mode == "--quick";
  // The download first, so that its memory figure is not mixed with the
  // listings of the other parts.
  download_throughput();
  track_stores(32, std::chrono::milliseconds(0));
  track_stores(8, std::chrono::milliseconds(8));
  lookup_latency(quick);
  prune_time(quick);
  return 0;
}
