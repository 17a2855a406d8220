// warm_stream against a real HTTPS server on loopback: download outcomes,
// the ".part" discipline, redirects, time-outs and the one-download-per-key
// rule.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <zlib.h>

#include <future>
#include <map>
#include <thread>

#include "cache/cache_commands.h"
#include "cache/cache_folder.h"
#include "cache/cache_key.h"
#include "cache_test_folder.h"
#include "support/compress.h"
#include "support/http2_test_server.h"
#include "support/https_test_server.h"
#include "support/small_disk.h"

namespace {

using namespace std::chrono_literals;
using namespace cache_test;
using nuvra::cache::AudioCache;
using nuvra::cache::cache_key;
using nuvra::cache::MAX_STREAM_BYTES;
using nuvra::test::compress;
using nuvra::test::Headers;
using nuvra::test::HttpRequest;
using nuvra::test::HttpsTestServer;
using nuvra::test::Response;

// `count` zero bytes as gzip, compressed piece by piece (a few hundred KiB
// for the largest stream and one byte more).
std::string gzip_of_zeros(std::uint64_t count) {
  // windowBits 31 is 15 plus 16, which asks zlib for a gzip wrapper instead of a zlib one,
  // matching the Content-Encoding: gzip the caller sends.
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // One MiB of zeros is fed again on every round, so memory stays bounded however large count is.
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  while (true) {
    // Each round takes at most 1 MiB. For example, 2.5 MiB is fed as 1 MiB, 1 MiB and 0.5 MiB, and
    // count reaches 0 on the third round.
    const auto n = static_cast<uInt>(std::min<std::uint64_t>(count, zeros.size()));
    count -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = n;
    // Z_FINISH is passed only on the round that takes the last bytes. A count of 0 finishes on the
    // first round with empty input.
    const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    // deflate runs until it leaves part of the buffer unused. A completely filled buffer means
    // more output may still be pending.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    // After Z_FINISH, a full stream ends in Z_STREAM_END. Anything else means the gzip data is
    // incomplete and would not test the size limit.
    if (flush == Z_FINISH) {
      if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
      break;
    }
  }
  deflateEnd(&z);
  return out;
}

// Each test gets one HTTPS server on loopback, a fresh folder, and a cache built by SetUp. Tests
// that need other time-outs or another folder call make_cache again.
class WarmStreamTest : public ::testing::Test {
 protected:
  // Routes by path; unknown paths answer 404.
  std::mutex routes_mutex;
  // Path to handler. Handlers run on the server's threads while tests add routes, so every access
  // holds routes_mutex.
  std::map<std::string, HttpsTestServer::Handler> routes;
  HttpsTestServer server{[this](const HttpRequest& req, Response& res) {
    HttpsTestServer::Handler h;
    {
      std::lock_guard lock(routes_mutex);
      // Routing ignores the query: "/s/1?sig=abc" looks up "/s/1". The "/hop?n=8" redirects in a
      // later test rely on this.
      auto path = req.target.substr(0, req.target.find('?'));
      if (auto it = routes.find(path); it != routes.end()) h = it->second;
    }
    // The handler runs after the lock is released. A handler that blocks on a Gate therefore does
    // not hold up routing of other requests or calls to route().
    if (h) h(req, res);
    else res.reply(404, "no such stream");
  }};
  TempFolder folder;
  std::unique_ptr<AudioCache> cache;

  // Every test starts with the profile's 15 s connect time-out and the default silence and floor
  // limits.
  void SetUp() override { make_cache(15s); }

  // The profile's 15 s to connect, 60 s of silence and 60 s below the
  // floor, shortened where a test needs it.
  void make_cache(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds stall_timeout = 60s,
                  const fs::path& dir = {}, std::chrono::seconds slow_window = 60s) {
    auto options = nuvra::net::stream_client_options("GTK", nuvra::test::default_test_pki().ca_pem);
    options.connect_timeout = connect_timeout;
    options.stall_timeout = stall_timeout;
    options.slow_window = slow_window;
    options.connect_to = server.connect_to_all();
    auto built = nuvra::net::HttpClient::build(options);
    ASSERT_TRUE(built.client) << built.error;
    // An empty dir means the fixture's folder; AFullDiskFailsClearlyAndLeavesNoPartFile passes its
    // own.
    cache = std::make_unique<AudioCache>(dir.empty() ? folder.path() : dir, built.client,
                                         nuvra::cache::StreamHosts{"music.nuvra.test", "nuvra.test"});
  }

  // A path can be routed again mid-test. StalePartFileIsReplacedAndAFailedBodyRemovesIt swaps /cut
  // from a cut body to a whole one.
  void route(const std::string& path, HttpsTestServer::Handler h) {
    std::lock_guard lock(routes_mutex);
    routes[path] = std::move(h);
  }

  // Every fixture request goes to the allowed host music.nuvra.test, so the URL gate passes and
  // only the path varies.
  nuvra::CommandResult warm(const std::string& track, const std::string& path) {
    return nuvra::cache::warm_stream(*cache, track, "https://music.nuvra.test" + path);
  }

  std::vector<std::string> files() { return names_in(folder.path()); }
  // Reads the size of the cache's in-flight key set under its lock. Most tests check that it is
  // back to 0 after each call, success or failure.
  size_t keys_in_flight() {
    return *cache->in_flight_keys.with([](std::set<std::string>& s) { return s.size(); });
  }
};

// The whole path is exercised: a trimmed id, a mixed-case Content-Type with a parameter that still
// maps to mp3, a request target that keeps its query, and the profile's User-Agent. One file is
// stored and no key stays claimed.
TEST_F(WarmStreamTest, StoresTheStreamUnderItsKeyAndExtension) {
  route("/s/1", [](const HttpRequest&, Response& res) {
    res.reply(200, "ID3-whole-track", {{"Content-Type", "Audio/MPEG; charset=binary"}});
  });
  auto result = warm(" yt:1 ", "/s/1?sig=abc");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  const std::string key = cache_key("yt:1", "");
  EXPECT_EQ(files(), std::vector<std::string>{key + ".mp3"});
  EXPECT_EQ(read_file(folder / (key + ".mp3")), "ID3-whole-track");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/s/1?sig=abc");
  // The profile name "GTK" given to stream_client_options determines this User-Agent.
  EXPECT_EQ(req.header("User-Agent"), "NUVRA-Music-GTK/1.0 Windows");
  EXPECT_EQ(keys_in_flight(), 0u);

  // The next lookup finds it.
  auto hit = nuvra::cache::cached_stream(*cache, "yt:1", "");
  EXPECT_EQ(hit.value, (folder / (key + ".mp3")).string());
}

// The wire request is percent-encoded, while the key is built from the URL string exactly as
// passed, including its leading space.
TEST_F(WarmStreamTest, AnAddressWithSpacesIsFetchedWithPercentTwenty) {
  route("/s/My%20Song.mp3", [](const HttpRequest&, Response& res) {
    res.reply(200, "spaced", {{"Content-Type", "audio/mpeg"}});
  });
  const std::string url = " https://music.nuvra.test/s/My Song.mp3?t=a b";
  auto result = nuvra::cache::warm_stream(*cache, "", url);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(server.requests().at(0).target, "/s/My%20Song.mp3?t=a%20b");
  // The key still comes from the address as the page sent it.
  EXPECT_EQ(files(), std::vector<std::string>{cache_key("", url) + ".mp3"});
}

// Each path is also the track id, so each row gets its own key and file. audio/x-wav falls back to
// mp3, and the codecs parameter is ignored.
TEST_F(WarmStreamTest, MediaTypesChooseTheExtension) {
  const std::pair<std::optional<std::string>, std::string> table[] = {{"audio/flac", "flac"},
                                                                      {"video/mp4", "m4a"},
                                                                      {std::nullopt, "mp3"},
                                                                      {"audio/x-wav", "mp3"},
                                                                      {"audio/webm;codecs=opus", "webm"}};
  int n = 0;
  for (const auto& [type, ext] : table) {
    const std::string path = "/t/" + std::to_string(n++);
    // The handler is stored and runs later on a server thread, so it captures a copy of type
    // instead of referring to the structured binding.
    route(path, [type = type](const HttpRequest&, Response& res) {
      nuvra::test::Headers headers;
      if (type) headers.emplace_back("Content-Type", *type);
      res.reply(200, "data", headers);
    });
    auto result = warm(path, path);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(fs::exists(folder / (cache_key(path, "") + "." + ext))) << type.value_or("<none>");
  }
}

// Each refused answer must leave no file, not even a ".part", and must release its key.
TEST_F(WarmStreamTest, RefusedAnswersLeaveNothing) {
  route("/html", [](const HttpRequest&, Response& res) { res.reply(200, "<html>", {{"Content-Type", "text/html"}}); });
  route("/video", [](const HttpRequest&, Response& res) { res.reply(200, "webm", {{"Content-Type", "video/webm"}}); });
  route("/empty-type", [](const HttpRequest&, Response& res) { res.reply(200, "x", {{"Content-Type", ""}}); });
  route("/500", [](const HttpRequest&, Response& res) { res.reply(500, "oops", {{"Content-Type", "audio/mpeg"}}); });
  route("/empty", [](const HttpRequest&, Response& res) { res.reply(200, "", {{"Content-Type", "audio/mpeg"}}); });
  route("/empty-chunked", [](const HttpRequest&, Response& res) { res.head(200, {{"Content-Type", "audio/ogg"}}); });
  route("/declared-too-large", [](const HttpRequest&, Response& res) {
    // Only 100000 bytes follow a header that declares one byte over the limit. stream_too_large
    // must therefore come from the declared length, not from counting bytes.
    res.head(200, {{"Content-Type", "audio/mpeg"}}, MAX_STREAM_BYTES + 1);
    res.send_repeated('x', 100000);
  });
  // The redirect is followed to the other allowed host, and the final status is what gets
  // reported.
  route("/redirect-to-404", [](const HttpRequest&, Response& res) { res.redirect(302, "https://nuvra.test/missing"); });

  // Status codes are reported as stream_http_ plus the number. An empty body, chunked or not, is
  // empty_stream, and an empty Content-Type counts as a refused type.
  const std::pair<std::string, std::string> table[] = {
      {"/missing", "stream_http_404"},
      {"/redirect-to-404", "stream_http_404"},
      {"/500", "stream_http_500"},
      {"/html", "stream_content_type_not_allowed"},
      {"/video", "stream_content_type_not_allowed"},
      {"/empty-type", "stream_content_type_not_allowed"},
      {"/empty", "empty_stream"},
      {"/empty-chunked", "empty_stream"},
      {"/declared-too-large", "stream_too_large"},
  };
  for (const auto& [path, error] : table) {
    auto result = warm(path, path);
    EXPECT_FALSE(result.ok) << path;
    EXPECT_EQ(result.error, error) << path;
    EXPECT_TRUE(files().empty()) << path;
    EXPECT_EQ(keys_in_flight(), 0u) << path;
  }
}

// Exactly MAX_STREAM_BYTES is stored. One byte more, sent chunked with no declared length, must be
// caught while counting the body.
TEST_F(WarmStreamTest, TheSizeLimitIsExact) {
  route("/exact", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, MAX_STREAM_BYTES);
    res.send_repeated('a', MAX_STREAM_BYTES);
  });
  route("/one-more", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});  // chunked: no declared length
    res.send_repeated('b', MAX_STREAM_BYTES + 1);
  });
  auto stored = warm("exact", "/exact");
  ASSERT_TRUE(stored.ok) << stored.error;
  const fs::path file = folder / (cache_key("exact", "") + ".mp3");
  EXPECT_EQ(fs::file_size(file), MAX_STREAM_BYTES);
  // Removed so that the check after the refused download sees only what that download left behind.
  fs::remove(file);

  auto refused = warm("one-more", "/one-more");
  EXPECT_EQ(refused.error, "stream_too_large");
  EXPECT_TRUE(files().empty());  // the ".part" is gone as well
}

// A ".part" with this key is already present. A download that fails mid-body overwrites it and
// then deletes it, and a later whole answer stores the ".ogg".
TEST_F(WarmStreamTest, StalePartFileIsReplacedAndAFailedBodyRemovesIt) {
  const std::string key = cache_key("yt:p", "");
  write_file(folder / (key + ".part"), std::string(100000, 'O'));  // left by an earlier attempt
  route("/cut", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/ogg"}}, 50000);
    res.send_repeated('c', 20000);
    res.abort();
  });
  auto cut = warm("yt:p", "/cut");
  EXPECT_FALSE(cut.ok);
  EXPECT_FALSE(cut.error.empty());
  // The failed attempt took the old file over and removed it with its own bytes.
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(nuvra::cache::cached_stream(*cache, "yt:p", "").value, nullptr);

  // The same path now answers with a whole body, and the retry must succeed where the cut one
  // failed.
  route("/cut", [](const HttpRequest&, Response& res) {
    res.reply(200, "OggS-good", {{"Content-Type", "audio/ogg"}});
  });
  auto ok = warm("yt:p", "/cut");
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(files(), std::vector<std::string>{key + ".ogg"});
  EXPECT_EQ(read_file(folder / (key + ".ogg")), "OggS-good");
}

// A body counts as whole only when a declared length is met or the last chunk arrives. A body
// ended by the connection closing is refused with stream_end_unconfirmed, even when all its bytes
// came. An expected error of "" accepts any error.
TEST_F(WarmStreamTest, OnlyABodyWhoseEndIsKnownIsStored) {
  using nuvra::test::Framing;
  const Headers mp3{{"Content-Type", "audio/mpeg"}};
  const std::string body = "ID3-the-whole-track";
  const struct {
    const char* path;
    std::function<void(Response&)> serve;
    std::optional<std::string> error;  // none: stored whole; "": any error
  } cases[] = {
      // A relay whose upstream died half-way: no length, no chunks, and a
      // clean TLS close. Nothing tells this from the whole track.
      {"/close-clean",
       [&](Response& res) {
         res.head(200, mp3, std::nullopt, Framing::close_delimited);
         res.send(body);
       },
       "stream_end_unconfirmed"},
      {"/close-cut",
       [&](Response& res) {
         res.head(200, mp3, std::nullopt, Framing::close_delimited);
         res.send(body);
         res.cut();
       },
       "stream_end_unconfirmed"},
      {"/close-reset",
       [&](Response& res) {
         res.head(200, mp3, std::nullopt, Framing::close_delimited);
         res.send(body);
         res.abort();
       },
       ""},
      // A status line that claims HTTP/2 changes nothing about how this
      // body ends.
      {"/http2-line-clean",
       [&](Response& res) {
         // The status line claims HTTP/2 on an HTTP/1 connection. There is no length and no
         // chunking, so the body is still close-delimited.
         res.write_raw("HTTP/2 200\r\nContent-Type: audio/mpeg\r\n\r\n" + body);
         res.close_cleanly();
       },
       "stream_end_unconfirmed"},
      {"/http2-line-cut",
       [&](Response& res) {
         res.write_raw("HTTP/2 200\r\nContent-Type: audio/mpeg\r\n\r\n" + body);
         res.cut();
       },
       "stream_end_unconfirmed"},
      {"/http2-line-chunked",
       [&](Response& res) {
         // The chunk size in hex: the 19-byte body gives "13\r\n", followed by the terminating
         // zero chunk.
         char size[16];
         std::snprintf(size, sizeof size, "%zx\r\n", body.size());
         res.write_raw("HTTP/2 200\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       std::string(size) + body + "\r\n0\r\n\r\n");
         res.close_cleanly();
       },
       std::nullopt},
      // A declared length or the last chunk ends the body before any close.
      {"/length-then-cut",
       [&](Response& res) {
         // The declared length is met before the cut, so the cut is irrelevant and the track is
         // stored.
         res.head(200, mp3, body.size());
         res.send(body);
         res.cut();
       },
       std::nullopt},
      {"/chunked-then-cut",
       [&](Response& res) {
         res.head(200, mp3);
         res.send(body);
         res.finish();
         res.cut();
       },
       std::nullopt},
      // A declared length that the connection's end cuts short.
      {"/length-short-clean",
       [&](Response& res) {
         // The header declares 38 bytes but only 19 come before a clean close, so the body is
         // short and must fail.
         res.head(200, mp3, body.size() * 2);
         res.send(body);
         res.close_cleanly();
       },
       ""},
      // Chunks without the last one, closed cleanly.
      {"/chunked-unfinished-clean",
       [&](Response& res) {
         res.head(200, mp3);
         res.send(body);
         res.close_cleanly();
       },
       ""},
  };
  for (const auto& c : cases) {
    route(c.path, [&c](const HttpRequest&, Response& res) { c.serve(res); });
    const auto result = warm(c.path, c.path);
    // Looked up for both branches: a failure must leave nothing a lookup would answer, and a
    // success must be found at once.
    const auto hit = nuvra::cache::cached_stream(*cache, c.path, "");
    const fs::path stored = folder / (cache_key(c.path, "") + ".mp3");
    if (c.error) {
      EXPECT_FALSE(result.ok) << c.path;
      if (!c.error->empty()) EXPECT_EQ(result.error, *c.error) << c.path;
      EXPECT_EQ(hit.value, nullptr) << c.path;
    } else {
      EXPECT_TRUE(result.ok) << c.path << ": " << result.error;
      EXPECT_EQ(hit.value, stored.string()) << c.path;
      EXPECT_EQ(read_file(stored), body) << c.path;
    }
    // Never a ".part" left behind.
    for (const auto& name : files()) EXPECT_FALSE(name.ends_with(".part")) << c.path << ": " << name;
  }
}

// A Content-Encoding is removed before storing, so the file holds the audio bytes, not the
// compressed ones. Encodings listed together are undone from last to first.
TEST_F(WarmStreamTest, AnEncodedBodyIsStoredAsTheAudioItself) {
  std::string audio = "ID3";
  // Varied bytes after "ID3", so the compressed body and the audio differ and the comparison shows
  // which one was stored.
  for (int i = 0; i < 20000; ++i) audio += static_cast<char>(i * 7 % 251);
  const struct {
    const char* path;
    const char* encoding;
    std::string body;
    bool chunked;
  } cases[] = {
      {"/gzip", "gzip", compress(audio, "gzip"), false},
      {"/gzip-chunked", "gzip", compress(audio, "gzip"), true},
      {"/x-gzip", "x-gzip", compress(audio, "gzip"), false},
      {"/deflate", "deflate", compress(audio, "deflate"), false},
      {"/raw-deflate", "deflate", compress(audio, "raw-deflate"), false},
      {"/br", "br", compress(audio, "br"), true},
      {"/zstd", "zstd", compress(audio, "zstd"), false},
      {"/gzip-then-br", "gzip, br", compress(compress(audio, "gzip"), "br"), false},
      {"/identity", "identity", audio, false},
  };
  for (const auto& c : cases) {
    route(c.path, [&c](const HttpRequest&, Response& res) {
      const Headers headers{{"Content-Type", "audio/mpeg"}, {"Content-Encoding", c.encoding}};
      if (c.chunked) {
        res.head(200, headers);
        // Chunked cases send the compressed stream in two halves, so the decoder sees it split
        // across writes.
        res.send(std::string_view(c.body).substr(0, c.body.size() / 2));
        res.send(std::string_view(c.body).substr(c.body.size() / 2));
      } else {
        res.reply(200, c.body, headers);
      }
    });
    const auto result = warm(c.path, c.path);
    ASSERT_TRUE(result.ok) << c.path << ": " << result.error;
    // EXPECT_TRUE on == reports only the path on failure, not the 20 KB of bytes on each side.
    EXPECT_TRUE(read_file(folder / (cache_key(c.path, "") + ".mp3")) == audio) << c.path << ": not the audio";
  }
  // The client asks for the audio itself.
  for (const auto& req : server.requests())
    EXPECT_EQ(req.header("Accept-Encoding").value_or("<none>"), "identity") << req.target;
}

// Any encoding the client cannot undo is refused, including one listed after a known one. Nothing
// is stored, and the key is released.
TEST_F(WarmStreamTest, AnEncodingThatCannotBeDecodedIsRefused) {
  const std::pair<const char*, const char*> table[] = {{"/compress", "compress"},
                                                       {"/unknown", "x-nuvra-packed"},
                                                       {"/gzip-then-unknown", "gzip, x-nuvra-packed"}};
  for (const auto& [path, encoding] : table) {
    route(path, [encoding = encoding](const HttpRequest&, Response& res) {
      res.reply(200, compress("ID3-packed", "gzip"), {{"Content-Type", "audio/mpeg"}, {"Content-Encoding", encoding}});
    });
    const auto result = warm(path, path);
    EXPECT_FALSE(result.ok) << path;
    EXPECT_TRUE(files().empty()) << path;
    EXPECT_EQ(keys_in_flight(), 0u) << path;
  }
  // A body that claims gzip but is none.
  route("/false-gzip", [](const HttpRequest&, Response& res) {
    res.reply(200, "ID3-not-gzip-at-all", {{"Content-Type", "audio/mpeg"}, {"Content-Encoding", "gzip"}});
  });
  EXPECT_FALSE(warm("/false-gzip", "/false-gzip").ok);
  EXPECT_TRUE(files().empty());
}

// A transfer coding other than chunked (the client sends no TE header, so
// none may come): the coded bytes would be stored as the track.
TEST_F(WarmStreamTest, ATransferCodingOtherThanChunkedStoresNothing) {
  std::string audio = "ID3";
  for (int i = 0; i < 20000; ++i) audio += static_cast<char>(i * 7 % 251);
  // Transfer codings other than chunked, given on one line or on two. The chunked framing itself
  // is complete, so only the extra coding can make the download fail.
  const struct {
    const char* path;
    const char* coding_lines;
    std::string coded;
  } table[] = {
      {"/gzip-chunked", "Transfer-Encoding: gzip, chunked\r\n", compress(audio, "gzip")},
      {"/br-chunked", "Transfer-Encoding: br, chunked\r\n", compress(audio, "br")},
      {"/two-lines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", compress(audio, "gzip")},
  };
  for (const auto& c : table) {
    route(c.path, [&c](const HttpRequest&, Response& res) {
      char size[32];
      // The chunk size is written in hex, the way chunked framing requires.
      std::snprintf(size, sizeof size, "%zx\r\n", c.coded.size());
      res.write_raw(std::string("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n") + c.coding_lines +
                    "Connection: close\r\n\r\n" + size + c.coded + "\r\n0\r\n\r\n");
      res.close_cleanly();
    });
    const auto result = warm(c.path, c.path);
    EXPECT_FALSE(result.ok) << c.path;
    // On failure, the message names the first file left behind.
    EXPECT_TRUE(files().empty()) << c.path << ": " << (files().empty() ? "" : files()[0]);
    EXPECT_EQ(nuvra::cache::cached_stream(*cache, c.path, "").value, nullptr) << c.path;
    EXPECT_EQ(keys_in_flight(), 0u) << c.path;
  }
}

// The framing is complete, since the declared length is met, but the gzip stream inside stops
// half-way. The end of the decoded data is not confirmed, so nothing is stored.
TEST_F(WarmStreamTest, AnEncodedBodyCutInsideWholeFramingIsNotStored) {
  std::string audio;
  std::uint32_t x = 7;
  // Every third byte is 'A' and the rest come from the high bits of x. The data does not shrink to
  // a few bytes, so half of its gzip stream ends in the middle of the data.
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245u + 12345u;
    audio += static_cast<char>(i % 3 ? (x >> 16) : 'A');
  }
  // The first half of the gzip stream, its length declared and met.
  const std::string packed = compress(audio, "gzip");
  const std::string half = packed.substr(0, packed.size() / 2);
  route("/half-gzip", [&](const HttpRequest&, Response& res) {
    res.reply(200, half, {{"Content-Type", "audio/mpeg"}, {"Content-Encoding", "gzip"}});
  });
  const auto result = warm("half-gzip", "/half-gzip");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(nuvra::cache::cached_stream(*cache, "half-gzip", "").value, nullptr);
  EXPECT_EQ(keys_in_flight(), 0u);
}

// Two Content-Length headers disagree, so the body's end is unknown. The download must fail
// without a file, even though all 100000 bytes and a clean close arrive.
TEST_F(WarmStreamTest, DifferingContentLengthsStoreNothing) {
  route("/two-lengths", [](const HttpRequest&, Response& res) {
    res.write_raw(
        "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 100000\r\nContent-Length: 50000\r\n"
        "Connection: close\r\n\r\n" +
        std::string(100000, 'd'));
    res.close_cleanly();
  });
  const auto result = warm("two-lengths", "/two-lengths");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(keys_in_flight(), 0u);
}

// A hand-framed HTTP/2 server: RST_STREAM with NO_ERROR in place of
// END_STREAM looks, to curl, like the body's end.
TEST_F(WarmStreamTest, AnHttp2BodyIsStoredOnlyWithItsLengthMet) {
  using nuvra::test::Http2Stream;
  // 50000 bytes, used both as the sent body and as the expected stored content.
  const std::string half(50000, 'h');
  const struct {
    const char* path;
    std::function<void(Http2Stream&)> serve;
    std::optional<std::string> error;  // none: stored whole; "": any error
  } cases[] = {
      {"/h2-reset-no-length",
       [&](Http2Stream& s) {
         s.headers(200, {{"content-type", "audio/mpeg"}});
         s.data(half);
         // Code 0 is the NO_ERROR reset from the comment above. With no declared length, this is
         // the case that must give stream_end_unconfirmed.
         s.reset(0);
       },
       "stream_end_unconfirmed"},
      {"/h2-reset-short",
       [&](Http2Stream& s) {
         // The declared 100000 bytes are not met before the reset, so any error is accepted.
         s.headers(200, {{"content-type", "audio/mpeg"}, {"content-length", "100000"}});
         s.data(half);
         s.reset(0);
       },
       ""},
      {"/h2-whole",
       [&](Http2Stream& s) {
         s.headers(200, {{"content-type", "audio/mpeg"}, {"content-length", "50000"}});
         // The data frame carries the end flag, and the 50000 bytes match content-length, so the
         // body is whole.
         s.data(half, true);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A separate HTTP/2 server for each case, with its own client and a cache over the same folder
    // and hosts. Each path is its own key, so results do not mix.
    nuvra::test::Http2TestServer h2([&c](Http2Stream& s) { c.serve(s); });
    auto options = nuvra::net::stream_client_options("GTK", nuvra::test::default_test_pki().ca_pem);
    options.connect_to = h2.connect_to_all();
    auto built = nuvra::net::HttpClient::build(options);
    ASSERT_TRUE(built.client) << built.error;
    AudioCache over_h2(folder.path(), built.client, cache->stream_hosts);
    const auto result = nuvra::cache::warm_stream(over_h2, c.path, std::string("https://music.nuvra.test") + c.path);
    // Confirms the connection really used h2, so the case tested HTTP/2 framing and not a
    // fallback.
    EXPECT_EQ(h2.protocols(), std::vector<std::string>{"h2"}) << c.path;
    const fs::path stored = folder / (cache_key(c.path, "") + ".mp3");
    if (c.error) {
      EXPECT_FALSE(result.ok) << c.path;
      if (!c.error->empty()) EXPECT_EQ(result.error, *c.error) << c.path;
      EXPECT_FALSE(fs::exists(stored)) << c.path;
    } else {
      EXPECT_TRUE(result.ok) << c.path << ": " << result.error;
      EXPECT_EQ(read_file(stored), half) << c.path;
    }
    for (const auto& name : files()) EXPECT_FALSE(name.ends_with(".part")) << c.path << ": " << name;
  }
}

// The limit applies to decoded bytes. A few hundred KiB of gzip that expands to MAX_STREAM_BYTES
// plus one must be refused, and its ".part" removed.
TEST_F(WarmStreamTest, TheSizeLimitCountsTheDecodedBytes) {
  // A few hundred KiB on the wire, one byte over the limit once decoded.
  const std::string packed = gzip_of_zeros(MAX_STREAM_BYTES + 1);
  route("/bomb", [&](const HttpRequest&, Response& res) {
    res.reply(200, packed, {{"Content-Type", "audio/mpeg"}, {"Content-Encoding", "gzip"}});
  });
  const auto result = warm("bomb", "/bomb");
  EXPECT_EQ(result.error, "stream_too_large");
  EXPECT_TRUE(files().empty());
}

TEST_F(WarmStreamTest, ATransferBelowTheFloorEndsLikeAStall) {
  // The profile's floor of 1 KiB/s over 60 s, over 2 s for the test.
  make_cache(15s, 60s, {}, 2s);
  nuvra::test::Gate server_done;
  // Declared after the Gate, so it is destroyed first: the server stops, and its handlers finish,
  // while the Gate they use still exists.
  const nuvra::test::StopServerAtScopeEnd handlers_end_first{server};
  // 64 bytes every 100 ms: never silent, yet far below the floor; the whole
  // body would take hours.
  route("/drip", [&](const HttpRequest&, Response& res) {
    // Declares 12800000 bytes. At 64 bytes per 100 ms, that is 640 B/s, so the whole body would
    // take about 20000 s.
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 64ull * 200000);
    // Sends until the test opens the gate or a send fails because the client has gone.
    while (!server_done.wait(100ms) && res.send(std::string(64, 'd'))) {
    }
  });
  // Over the floor all along, and longer than the window.
  route("/steady", [](const HttpRequest&, Response& res) {
    // 32768 bytes in 500 ms steps over 4 s, about 8 KiB/s. That stays above the floor and lasts
    // longer than the 2 s window, so it must not be cut.
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 8 * 4096);
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(500ms);
      if (!res.send(std::string(4096, 's'))) return;
    }
  });
  auto dripping = std::async(std::launch::async, [&] { return warm("drip", "/drip"); });
  // The gate is opened before the assertion, so a download that never ended does not leave the
  // handler sending forever.
  const bool ended = dripping.wait_for(30s) == std::future_status::ready;
  server_done.open();
  ASSERT_TRUE(ended) << "the dripping download is still running";
  const auto result = dripping.get();
  EXPECT_EQ(result.error, "Timeout was reached");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(keys_in_flight(), 0u);

  const auto steady = warm("steady", "/steady");
  ASSERT_TRUE(steady.ok) << steady.error;
  EXPECT_EQ(fs::file_size(folder / (cache_key("steady", "") + ".mp3")), 8u * 4096);
}

TEST_F(WarmStreamTest, AFullDiskFailsClearlyAndLeavesNoPartFile) {
  // A 256 KiB disk, so each 1 MiB download runs out of space part-way through its body.
  nuvra::test::SmallDisk disk(256 * 1024);
  const fs::path dir = disk.path() / "audio-cache";
  fs::create_directory(dir);
  make_cache(15s, 60s, dir);
  route("/big", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 1024 * 1024);
    res.send_repeated('b', 1024 * 1024);
  });
  route("/big-chunked", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});
    res.send_repeated('c', 1024 * 1024);
  });
  route("/small", [](const HttpRequest&, Response& res) {
    res.reply(200, std::string(100 * 1024, 's'), {{"Content-Type", "audio/mpeg"}});
  });
  // Another writer's ".part" (another key) is not this download's to remove.
  const std::string other_part = cache_key("other", "") + ".part";
  write_file(dir / other_part, "being written");

  // Both a declared length and chunked framing must report the disk's own full error. Afterwards
  // only the other key's ".part" may remain, untouched.
  for (const char* path : {"/big", "/big-chunked"}) {
    const auto result = warm(path, path);
    EXPECT_EQ(result.error, disk.full_error()) << path;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{other_part}) << path;
    EXPECT_EQ(keys_in_flight(), 0u);
  }
  // The space the failed downloads took is free again.
  const auto stored = warm("small", "/small");
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_EQ(fs::file_size(dir / (cache_key("small", "") + ".mp3")), 100u * 1024);
  EXPECT_EQ(read_file(dir / other_part), "being written");
}

TEST_F(WarmStreamTest, AFailureBeforeTheBodyLeavesAnotherWritersPartAlone) {
  // The same key's ".part" as another process (or an earlier run still
  // being cleaned up) may hold it: this call never created it.
  const std::string key = cache_key("yt:o", "");
  write_file(folder / (key + ".part"), "someone else's");
  // The download fails at the 404, before any body, so the ".part" with this key was never opened
  // by this call and must keep its contents.
  const auto result = warm("yt:o", "/missing");
  EXPECT_EQ(result.error, "stream_http_404");
  EXPECT_EQ(read_file(folder / (key + ".part")), "someone else's");
}

TEST_F(WarmStreamTest, AStalledBodyEndsAfterTheSilenceLimit) {
  nuvra::test::Gate never;
  const nuvra::test::StopServerAtScopeEnd handlers_end_first{server};
  route("/stall", [&](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 100000);
    res.send(std::string(1000, 's'));
    never.wait(60s);
  });
  // A 1 s silence limit. The handler sends 1000 bytes and then waits up to 60 s, so only the limit
  // can end the download early.
  make_cache(15s, 1s);
  const auto started = std::chrono::steady_clock::now();
  const auto result = warm("stall", "/stall");
  const auto took = std::chrono::steady_clock::now() - started;
  never.open();
  EXPECT_EQ(result.error, "Timeout was reached");
  EXPECT_LT(took, 30s);  // the limit ended it, not the server
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(keys_in_flight(), 0u);
}

// The zero-byte ".mp3" is not a hit, so the download runs, and its rename puts the real file over
// the empty one.
TEST_F(WarmStreamTest, AnIgnoredFinalFileIsReplaced) {
  const std::string key = cache_key("yt:z", "");
  write_file(folder / (key + ".mp3"), "");  // empty: the lookup ignores it
  route("/z", [](const HttpRequest&, Response& res) { res.reply(200, "ID3", {{"Content-Type", "audio/mpeg"}}); });
  ASSERT_TRUE(warm("yt:z", "/z").ok);
  EXPECT_EQ(read_file(folder / (key + ".mp3")), "ID3");
}

// n counts the hops left. Odd hops answer 301 to other.test and even hops 307 to nuvra.test, and
// routing by path brings them back to this handler. n=8 gives 8 redirects and then the track; n=9
// needs one more than is allowed.
TEST_F(WarmStreamTest, EightRedirectsAreFollowedTheNinthIsNot) {
  // Redirect targets may be any https host; only the first URL is gated.
  route("/hop", [](const HttpRequest& req, Response& res) {
    int left = std::stoi(req.target.substr(req.target.find('=') + 1));
    if (left == 0) res.reply(200, "ID3-after-hops", {{"Content-Type", "audio/mpeg"}});
    else
      res.redirect(left % 2 ? 301 : 307, std::string("https://") + (left % 2 ? "other.test" : "nuvra.test") +
                                             "/hop?n=" + std::to_string(left - 1));
  });
  auto eight = warm("eight", "/hop?n=8");
  ASSERT_TRUE(eight.ok) << eight.error;
  EXPECT_EQ(read_file(folder / (cache_key("eight", "") + ".mp3")), "ID3-after-hops");

  auto nine = warm("nine", "/hop?n=9");
  // Past the redirect limit the transfer ends with the client's own error text, and no file is
  // stored.
  EXPECT_EQ(nine.error, "Number of redirects hit maximum amount");
  EXPECT_FALSE(fs::exists(folder / (cache_key("nine", "") + ".mp3")));
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, ConnectTimeoutFailsButASlowBodyIsNeverCut) {
  // A 700 ms connect time-out with a 2 s silence limit. The body has gaps of 500 ms and takes 2.5
  // s in total, so only a whole-transfer limit would cut it.
  make_cache(700ms, 2s);  // the profile's 15 s and 60 s, shortened for the test
  route("/slow", [](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});
    res.drip("slow-but-steady", 3, 500ms);  // 2.5 s in all, never 2 s silent
  });
  auto slow = warm("slow", "/slow");
  ASSERT_TRUE(slow.ok) << slow.error;
  EXPECT_EQ(read_file(folder / (cache_key("slow", "") + ".mp3")), "slow-but-steady");

  // The handshake now stalls, so the connect time-out ends the second download, which never
  // reaches the handler.
  server.set_tls_stall(true);
  auto stalled = warm("stalled", "/slow");
  EXPECT_EQ(stalled.error, "Timeout was reached");
  EXPECT_EQ(keys_in_flight(), 0u);
}

// URLs the gate refuses return their error before any connection is made. The server count stays
// 0, and no key is claimed.
TEST_F(WarmStreamTest, GateFailuresNeverReachTheNetwork) {
  const std::pair<std::string, std::string> table[] = {
      {"http://music.nuvra.test/a", "stream_protocol_not_allowed"},
      {"https://other.test/a", "stream_host_not_allowed"},
      {"https://sub.music.nuvra.test/a", "stream_host_not_allowed"},
      {"::", "invalid_stream_url"},
  };
  for (const auto& [url, error] : table) {
    auto result = nuvra::cache::warm_stream(*cache, "t", url);
    EXPECT_EQ(result.error, error) << url;
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(keys_in_flight(), 0u);
}

// A non-empty file with this key is a hit. warm_stream answers null without a request, and only
// refreshes the file's modification time past the old value set above.
TEST_F(WarmStreamTest, ACachedTrackIsOnlyTouched) {
  const std::string key = cache_key("yt:c", "");
  write_file(folder / (key + ".m4a"), "cached");
  set_times(folder / (key + ".m4a"), 1000000000);
  auto result = warm("yt:c", "/anything");
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.value.is_null());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_GT(lstat_of(folder / (key + ".m4a")).st_mtim.tv_sec, 1000000000);
}

// A copy the page's engine could not play is removed before the track is
// fetched again, whatever the download then brings: it is never answered
// again. Other keys' files and a download in progress are left alone.
TEST_F(WarmStreamTest, ReplaceRemovesTheCopyThePageCouldNotPlay) {
  route("/fresh", [](const HttpRequest&, Response& res) {
    res.reply(200, "ID3-fresh", {{"Content-Type", "audio/ogg"}});
  });
  route("/gone", [](const HttpRequest&, Response& res) { res.reply(404, "gone"); });
  const std::string other = cache_key("yt:other", "") + ".mp3";
  write_file(folder / other, "another track");
  // Each row lists the copies planted on disk and whether the fetch should succeed. stored is the
  // extension the fresh copy must have, or "" when nothing should remain with this key.
  const struct {
    const char* track;
    const char* path;
    std::vector<std::string> broken;  // extensions of the copies on disk
    bool ok;
    const char* stored;  // extension of the fresh copy, "" when none
  } table[] = {
      {"yt:fresh", "/fresh", {"mp3"}, true, "ogg"},
      {"yt:same-name", "/fresh", {"ogg"}, true, "ogg"},
      {"yt:two", "/fresh", {"mp3", "m4a"}, true, "ogg"},
      {"yt:gone", "/gone", {"mp3"}, false, ""},
  };
  for (const auto& c : table) {
    const std::string key = cache_key(c.track, "");
    // 4096-byte copies, non-empty so the lookup would count them as hits if the replace flag did
    // not remove them.
    for (const auto& ext : c.broken) write_file(folder / (key + "." + ext), std::string(4096, 'Z'));
    // The final true asks for replacement: existing copies with this key are removed before the
    // fetch. In the "yt:gone" row the 404 still leaves no copy.
    const auto result = nuvra::cache::warm_stream(*cache, c.track, "https://music.nuvra.test" + std::string(c.path),
                                                  true);
    EXPECT_EQ(result.ok, c.ok) << c.track << ": " << result.error;
    std::vector<std::string> left;
    for (const auto& name : files())
      if (name.starts_with(key)) left.push_back(name);
    // A non-empty stored extension means exactly one file with this key must remain, holding the
    // fresh body.
    if (*c.stored) {
      EXPECT_EQ(left, std::vector<std::string>{key + "." + c.stored}) << c.track;
      EXPECT_EQ(read_file(folder / (key + "." + c.stored)), "ID3-fresh") << c.track;
    } else {
      EXPECT_TRUE(left.empty()) << c.track;
      EXPECT_EQ(nuvra::cache::cached_stream(*cache, c.track, "").value, nullptr) << c.track;
    }
    EXPECT_EQ(keys_in_flight(), 0u) << c.track;
  }
  EXPECT_EQ(read_file(folder / other), "another track");

  // Without the flag a copy on disk is kept and nothing is fetched.
  const std::size_t asked = server.request_count();
  const std::string kept = cache_key("yt:kept", "") + ".mp3";
  write_file(folder / kept, "kept");
  EXPECT_TRUE(warm("yt:kept", "/fresh").ok);
  EXPECT_EQ(read_file(folder / kept), "kept");
  EXPECT_EQ(server.request_count(), asked);
}

TEST_F(WarmStreamTest, ReplaceLeavesADownloadInProgressToFinish) {
  nuvra::test::Gate gate;
  const nuvra::test::StopServerAtScopeEnd handlers_end_first{server};
  route("/held", [&gate](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});
    res.send("ID3-first-half ");
    gate.wait(20s);
    res.send("and the rest");
  });
  const std::string key = cache_key("yt:held", "");
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_MODIFY on the folder fires when the first bytes reach the ".part" file. This shows the
  // first download is mid-body before the replace call.
  ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_MODIFY), 0);
  auto first = std::async(std::launch::async, [&] { return warm("yt:held", "/held"); });
  // The first piece is in the ".part" file.
  pollfd written{watch, POLLIN, 0};
  ASSERT_EQ(::poll(&written, 1, 20000), 1);
  ::close(watch);
  // The key is already claimed, so the replace call answers ok and null without deleting the
  // ".part" or starting a second request.
  const auto again = nuvra::cache::warm_stream(*cache, "yt:held", "https://music.nuvra.test/held", true);
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(again.value.is_null());
  EXPECT_TRUE(fs::exists(folder / (key + ".part")));
  gate.open();
  ASSERT_TRUE(first.get().ok);
  EXPECT_EQ(read_file(folder / (key + ".mp3")), "ID3-first-half and the rest");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(WarmStreamTest, MissingFolderIsAnErrorWithoutRequest) {
  // The same client and hosts over a folder that does not exist. The folder check fails before any
  // request.
  cache = std::make_unique<AudioCache>(folder / "gone", cache->http_client, cache->stream_hosts);
  auto result = warm("t", "/a");
  EXPECT_EQ(result.error, "No such file or directory");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(WarmStreamTest, PoisonedKeySetIsReported) {
  // The key set's lock fails, so warm_stream reports cache_lock_failed and does not download
  // without a claim.
  cache->in_flight_keys.poison_for_test();
  auto result = warm("t", "/a");
  EXPECT_EQ(result.error, "cache_lock_failed");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(WarmStreamTest, AnEarlyFailureAfterTheInsertReleasesTheKey) {
  // With no client the download cannot start after the key is claimed, so the failure path must
  // still remove the key.
  AudioCache without_client(folder.path(), nullptr, cache->stream_hosts);
  auto result = nuvra::cache::warm_stream(without_client, "t", "https://music.nuvra.test/a");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(*without_client.in_flight_keys.with([](std::set<std::string>& s) { return s.size(); }), 0u);
}

TEST_F(WarmStreamTest, TwoRequestsForOneKeyMakeOneDownload) {
  nuvra::test::Gate release;
  const nuvra::test::StopServerAtScopeEnd handlers_end_first{server};
  route("/same", [&](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}}, 8);
    res.send("ID3-");
    release.wait(10s);
    res.send("tail");
  });
  auto first = std::async(std::launch::async, [&] { return warm("yt:same", "/same"); });
  // Waits until the first request is inside the server, so its key is surely claimed before the
  // second call.
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  // The first download is held mid-body; the second answers null at once.
  auto second = warm("yt:same", "/same?again");
  EXPECT_TRUE(second.ok);
  EXPECT_TRUE(second.value.is_null());
  EXPECT_EQ(keys_in_flight(), 1u);
  release.open();
  auto first_result = first.get();
  ASSERT_TRUE(first_result.ok) << first_result.error;
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(read_file(folder / (cache_key("yt:same", "") + ".mp3")), "ID3-tail");
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, ATrackStoredBetweenLookupAndClaimIsNotFetchedAgain) {
  route("/r", [](const HttpRequest&, Response& res) { res.reply(200, "ID3-race", {{"Content-Type", "audio/mpeg"}}); });
  // A second cache over the same folder stands for the call whose download
  // is renamed into place between this call's lookup and its claim.
  AudioCache other(folder.path(), cache->http_client, cache->stream_hosts);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_CLOSE_NOWRITE fires when the lookup closes the folder after reading it. At that point the
  // late call has missed and is waiting to claim.
  ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(), IN_CLOSE_NOWRITE), 0);

  std::future<nuvra::CommandResult> late;
  // Holding the in-flight lock keeps the call between its lookup and its claim.
  cache->in_flight_keys.with([&](std::set<std::string>&) {
    late = std::async(std::launch::async, [&] { return warm("yt:r", "/r"); });
    // The lookup has read the folder, and missed, once it closes it again.
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1);
    ASSERT_TRUE(nuvra::cache::warm_stream(other, "yt:r", "https://music.nuvra.test/r").ok);
  });
  ::close(watch);
  const auto result = late.get();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(files(), std::vector<std::string>{cache_key("yt:r", "") + ".mp3"});
  EXPECT_EQ(keys_in_flight(), 0u);
}

TEST_F(WarmStreamTest, DifferentKeysDownloadInParallel) {
  nuvra::test::Gate release;
  const nuvra::test::StopServerAtScopeEnd handlers_end_first{server};
  route("/p", [&](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});
    res.send("ID3");
    release.wait(10s);
  });
  std::vector<std::future<nuvra::CommandResult>> running;
  for (int i = 0; i < 4; ++i)
    running.push_back(std::async(std::launch::async, [&, i] { return warm("yt:" + std::to_string(i), "/p"); }));
  // All four requests must be active in the server at once. Distinct keys must not wait for each
  // other.
  EXPECT_TRUE(server.wait_for_active(4, 10s));  // all four inside the server at once
  release.open();
  for (auto& f : running) EXPECT_TRUE(f.get().ok);
  EXPECT_EQ(files().size(), 4u);
}

TEST_F(WarmStreamTest, StoringPrunesFailingDoesNot) {
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  // Sparse 6 GiB files, with older.mp3 given the earlier time. Together they fill exactly 12 GiB
  // without using disk.
  sparse_file(folder / "old.mp3", 6 * GiB);
  set_times(folder / "old.mp3", 1600000000);
  sparse_file(folder / "older.mp3", 6 * GiB);
  set_times(folder / "older.mp3", 1500000000);  // exactly 12 GiB in all

  // A failed download adds nothing, and both large files are still there afterwards.
  auto failed = warm("f", "/missing");
  EXPECT_EQ(failed.error, "stream_http_404");
  EXPECT_EQ(files(), (std::vector<std::string>{"old.mp3", "older.mp3"}));

  route("/new", [](const HttpRequest&, Response& res) { res.reply(200, "ID3", {{"Content-Type", "audio/mpeg"}}); });
  ASSERT_TRUE(warm("n", "/new").ok);
  // Storing three bytes takes the total just past 12 GiB. The file with the oldest modification
  // time, older.mp3, is removed, and old.mp3 and the new track stay.
  EXPECT_EQ(files(), (std::vector<std::string>{cache_key("n", "") + ".mp3", "old.mp3"}));
}

}  // namespace
