// The HTTP layer against real TLS servers on loopback.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "support/compress.h"
#include "support/http2_test_server.h"
#include "support/https_test_server.h"

namespace {

using namespace std::chrono_literals;
using nuvra::net::GetHandlers;
using nuvra::net::HttpClient;
using nuvra::net::HttpClientOptions;
using nuvra::net::ResponseHead;
using nuvra::test::default_test_pki;
using nuvra::test::Headers;
using nuvra::test::HttpRequest;
using nuvra::test::HttpsTestServer;
using nuvra::test::Response;

// Builds a client from the options and returns it. If the build fails, the builder's error text is
// recorded as a non-fatal failure and the test goes on with whatever came back.
nuvra::net::SharedHttpClient build(HttpClientOptions options) {
  auto built = HttpClient::build(std::move(options));
  EXPECT_TRUE(built.client) << built.error;
  return built.client;
}

// Takes the options by value and replaces connect_to with the server's mapping for every name.
// Test URLs keep their own host names while the connection goes to the loopback server, so the
// Host header and SNI still carry the URL's name.
HttpClientOptions routed(HttpClientOptions options, const HttpsTestServer& server) {
  options.connect_to = server.connect_to_all();
  return options;
}

// Collects what a GET hands to its callbacks.
struct Capture {
  // The tests check this for exactly one or zero. That shows the head reached the handler once, or
  // not at all when the exchange was refused first.
  int heads = 0;
  ResponseHead head;
  std::string body;
  // Counts on_body calls separately from the bytes. A count above one shows that the body arrived
  // in several calls rather than one.
  int pieces = 0;
  // Both lambdas capture this, so the Capture must outlive the get that uses its handlers. Neither
  // returns text, so neither stops an exchange, and pieces are appended in the order they arrive.
  GetHandlers handlers() {
    return {[this](const ResponseHead& h) -> std::optional<std::string> {
              ++heads;
              head = h;
              return std::nullopt;
            },
            [this](std::span<const char> piece) -> std::optional<std::string> {
              ++pieces;
              body.append(piece.data(), piece.size());
              return std::nullopt;
            }};
  }
};

// Pins each profile's values. The stream profile has a zero whole-exchange time-out and a 60 s
// stall time-out, while the manifest profile has the reverse: 12 s and zero. The installer profile
// carries both kinds of limit.
TEST(HttpClientProfiles, MatchTheirUses) {
  auto stream = nuvra::net::stream_client_options("GTK", "pem");
  EXPECT_EQ(stream.user_agent, "NUVRA-Music-GTK/1.0 Windows");
  EXPECT_EQ(stream.max_redirects, 8);
  EXPECT_EQ(stream.connect_timeout, 15s);
  EXPECT_EQ(stream.total_timeout, 0ms);
  EXPECT_EQ(stream.stall_timeout, 60s);
  EXPECT_EQ(stream.slow_floor, 1024);
  EXPECT_EQ(stream.slow_window, 60s);
  // The profiles leave connect_to empty, so in these tests only routed() fills it in.
  EXPECT_TRUE(stream.connect_to.empty());

  auto manifest = nuvra::net::manifest_client_options("pem");
  EXPECT_EQ(manifest.user_agent, "NUVRA Music/1.0.5");
  EXPECT_EQ(manifest.max_redirects, 10);
  EXPECT_EQ(manifest.total_timeout, 12s);
  EXPECT_EQ(manifest.stall_timeout, 0ms);
  auto installer = nuvra::net::installer_client_options("pem");
  EXPECT_EQ(installer.user_agent, "NUVRA Music/1.0.5");
  EXPECT_EQ(installer.max_redirects, 10);
  EXPECT_EQ(installer.total_timeout, 600s);
  EXPECT_EQ(installer.stall_timeout, 60s);
  EXPECT_EQ(installer.slow_floor, 1024);
  EXPECT_EQ(installer.slow_window, 60s);
}

// An empty trust text gives no client and a non-empty error, rather than falling back to any other
// authority.
TEST(HttpClientBuild, RefusesAnEmptyTrust) {
  auto built = HttpClient::build(nuvra::net::stream_client_options("GTK", ""));
  EXPECT_FALSE(built.client);
  EXPECT_FALSE(built.error.empty());
}

TEST(HttpClientGet, StreamsTheBodyWithTheHeadFirst) {
  HttpsTestServer server([](const HttpRequest&, Response& res) {
    // Two Content-Type headers, the first padded with spaces, and a declared length of 6 that the
    // two sends below make up together.
    res.head(200, {{"Content-Type", " audio/mpeg; charset=x "}, {"Content-Type", "text/html"}}, 6);
    res.send("abc");
    res.send("def");
  });
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  Capture cap;
  // get returns no value on success and the error text otherwise.
  EXPECT_EQ(client->get("https://music.nuvra.test/t/1.mp3?sig=1", cap.handlers()), std::nullopt);
  EXPECT_EQ(cap.heads, 1);
  EXPECT_EQ(cap.head.status, 200);
  EXPECT_EQ(cap.head.content_length, 6u);
  // The value is trimmed and the second header is ignored.
  EXPECT_EQ(cap.head.content_type, "audio/mpeg; charset=x");  // the first of two
  // With no redirect, the effective URL is the requested one, query included.
  EXPECT_EQ(cap.head.effective_url, "https://music.nuvra.test/t/1.mp3?sig=1");
  EXPECT_EQ(cap.body, "abcdef");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/t/1.mp3?sig=1");
  // The Host header and SNI carry the URL's name, although connect_to sent the connection to
  // loopback.
  EXPECT_EQ(reqs[0].host(), "music.nuvra.test");
  EXPECT_EQ(reqs[0].sni, "music.nuvra.test");
  EXPECT_EQ(reqs[0].header("User-Agent"), "NUVRA-Music-GTK/1.0 Windows");
  // The body itself is asked for, never an encoded form of it.
  EXPECT_EQ(reqs[0].header("Accept-Encoding"), "identity");
}

TEST(HttpClientGet, ChunkedBodyHasNoDeclaredLength) {
  HttpsTestServer server([](const HttpRequest&, Response& res) {
    // No length is given here; the test name calls this framing chunked, so the head reports no
    // content length.
    res.head(200, {});
    res.send_repeated('x', 300000);
  });
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  Capture cap;
  EXPECT_EQ(client->get("https://music.nuvra.test/a", cap.handlers()), std::nullopt);
  EXPECT_EQ(cap.head.content_length, std::nullopt);
  EXPECT_EQ(cap.head.content_type, std::nullopt);
  EXPECT_EQ(cap.body.size(), 300000u);
  // 300000 bytes come through more than one on_body call.
  EXPECT_GT(cap.pieces, 1);
}

// Even an empty body, or a 204 that has none, still passes its head to on_head. That handler's
// refusal text becomes get's result unchanged.
TEST(HttpClientGet, HeadIsJudgedAlsoWhenTheBodyIsEmpty) {
  for (int status : {200, 204, 404}) {
    // A fresh server and client are made for each status, so no state carries over between rounds.
    HttpsTestServer server([status](const HttpRequest&, Response& res) { res.reply(status, ""); });
    auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
    GetHandlers handlers{[](const ResponseHead& h) -> std::optional<std::string> {
                           return "refused " + std::to_string(h.status);
                         },
                         nullptr};
    EXPECT_EQ(client->get("https://music.nuvra.test/e", handlers), "refused " + std::to_string(status));
  }
}

// A refusal from on_head stops the exchange before any body piece is handed on, even with a
// megabyte waiting. A refusal from on_body stops it at its first piece.
TEST(HttpClientGet, HandlersStopTheExchangeWithTheirText) {
  HttpsTestServer server([](const HttpRequest&, Response& res) {
    res.head(200, {}, 1000000);
    res.send_repeated('y', 1000000);
  });
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  int pieces = 0;
  GetHandlers stop_at_head{[](const ResponseHead&) -> std::optional<std::string> { return "too big"; },
                           [&](std::span<const char>) -> std::optional<std::string> {
                             ++pieces;
                             return std::nullopt;
                           }};
  EXPECT_EQ(client->get("https://music.nuvra.test/a", stop_at_head), "too big");
  EXPECT_EQ(pieces, 0);

  // This reuses the same client and server, with no head handler at all.
  GetHandlers stop_in_body{nullptr, [&](std::span<const char>) -> std::optional<std::string> { return "disk full"; }};
  EXPECT_EQ(client->get("https://music.nuvra.test/a", stop_in_body), "disk full");
}

// A chain of `hops` redirects that alternates between hosts and ends in 200.
HttpsTestServer::Handler redirect_chain() {
  // The target "/N" means N redirects are still to come. For example, "/8" goes to other.test/7
  // with a 302, "/7" goes to nuvra.test/6 with a 302, and "/6" goes to other.test/5 with a 307.
  // "/0" ends the chain with 200 and a body.
  return [](const HttpRequest& req, Response& res) {
    int left = std::stoi(req.target.substr(1));
    if (left == 0) {
      res.reply(200, "end", {{"Content-Type", "audio/ogg"}});
      return;
    }
    // Odd counts go to nuvra.test and even counts to other.test, so the host changes on every hop.
    const char* next_host = (left % 2) ? "nuvra.test" : "other.test";
    // Multiples of three get 307 and the rest get 302, so both redirect kinds occur in one chain.
    res.redirect(left % 3 ? 302 : 307, std::string("https://") + next_host + "/" + std::to_string(left - 1));
  };
}

TEST(HttpClientGet, StreamClientFollowsEightRedirectsAcrossHosts) {
  HttpsTestServer server(redirect_chain());
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  Capture cap;
  // "/8" takes eight redirects, which is exactly the stream profile's maximum. Eight redirects
  // plus the final answer make the nine requests counted below.
  EXPECT_EQ(client->get("https://music.nuvra.test/8", cap.handlers()), std::nullopt);
  EXPECT_EQ(cap.heads, 1);
  EXPECT_EQ(cap.head.status, 200);
  EXPECT_EQ(cap.head.content_type, "audio/ogg");
  EXPECT_EQ(cap.body, "end");
  // The last hop comes from "/1", which is odd, so it lands on nuvra.test/0.
  EXPECT_EQ(cap.head.effective_url, "https://nuvra.test/0");
  EXPECT_EQ(server.request_count(), 9u);
  // Host and SNI follow the redirect.
  EXPECT_EQ(server.requests()[1].sni, "other.test");
  EXPECT_EQ(server.requests()[1].host(), "other.test");

  Capture refused;
  // "/9" needs nine redirects, one past the limit. The error comes before any head is handed on.
  EXPECT_EQ(client->get("https://music.nuvra.test/9", refused.handlers()), "Number of redirects hit maximum amount");
  EXPECT_EQ(refused.heads, 0);
}

TEST(HttpClientGet, UpdaterClientFollowsTenRedirects) {
  HttpsTestServer server(redirect_chain());
  auto client = build(routed(nuvra::net::manifest_client_options(default_test_pki().ca_pem), server));
  Capture cap;
  // The manifest profile allows ten redirects, so "/10" succeeds and "/11" is refused.
  EXPECT_EQ(client->get("https://music.nuvra.test/10", cap.handlers()), std::nullopt);
  EXPECT_EQ(cap.body, "end");
  EXPECT_EQ(server.requests().back().header("User-Agent"), "NUVRA Music/1.0.5");
  // cap is reused from the call above; only the error is checked here.
  EXPECT_EQ(client->get("https://music.nuvra.test/11", cap.handlers()), "Number of redirects hit maximum amount");
}

TEST(HttpClientGet, RedirectToPlainHttpIsRefused) {
  HttpsTestServer server([](const HttpRequest& req, Response& res) {
    if (req.target == "/start") res.redirect(302, "http://music.nuvra.test/next");
    else res.reply(200, "x");
  });
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  Capture cap;
  auto error = client->get("https://music.nuvra.test/start", cap.handlers());
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Unsupported protocol");
  EXPECT_EQ(cap.heads, 0);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClientGet, PlainHttpUrlIsRefused) {
  auto client = build(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem));
  Capture cap;
  // No server listens here, yet the expected result is the protocol error rather than a connection
  // failure. That shows the scheme alone decides the result.
  EXPECT_EQ(client->get("http://127.0.0.1:9/x", cap.handlers()), "Unsupported protocol");
}

TEST(HttpClientTrust, OnlyTheGivenAuthorityIsTrusted) {
  HttpsTestServer server([](const HttpRequest&, Response& res) { res.reply(200, "x"); });
  // This authority issues a certificate for the same name but is not the one the server uses.
  auto foreign = nuvra::test::make_test_pki({"music.nuvra.test"}, "Foreign CA");
  // The environment points OpenSSL and curl at the right authority and at a
  // proxy; neither may count.
  const std::string dir = ::testing::TempDir();
  const std::string ca_file = dir + "/nuvra-test-ca.pem";
  {
    // Writes the right authority to a temporary file, so the environment variables below would
    // make verification succeed if the client honoured them.
    FILE* f = std::fopen(ca_file.c_str(), "w");
    std::fputs(default_test_pki().ca_pem.c_str(), f);
    std::fclose(f);
  }
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", ca_file.c_str(), 1);
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);

  // The environment points at the right authority, yet trusting only the foreign one still fails
  // verification.
  auto untrusting = build(routed(nuvra::net::stream_client_options("GTK", foreign.ca_pem), server));
  Capture cap;
  auto error = untrusting->get("https://music.nuvra.test/a", cap.handlers());
  EXPECT_EQ(error, "SSL peer certificate or SSH remote key was not OK");
  EXPECT_EQ(cap.heads, 0);

  // The proxy in the environment points at a port with no proxy behind it, so success means the
  // connection went straight to the server.
  auto trusting = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  EXPECT_EQ(trusting->get("https://music.nuvra.test/a", cap.handlers()), std::nullopt);  // no proxy used

  // A name the certificate does not carry fails even with the right authority.
  HttpClientOptions other = nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem);
  // The certificate does not carry this name. Any error passes the check, since only the failure
  // matters.
  other.connect_to = {server.connect_to("unlisted.example")};
  EXPECT_TRUE(build(other)->get("https://unlisted.example/a", cap.handlers()).has_value());

  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("CURL_CA_BUNDLE");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  // The environment variables are process-wide. They are set and cleared inside this test, with
  // only non-fatal checks in between, so the clean-up runs however the checks turn out.
  std::remove(ca_file.c_str());
}

TEST(HttpClientGet, CutOffBodyIsAnError) {
  HttpsTestServer server([](const HttpRequest&, Response& res) {
    // Declares 100000 bytes but sends only 40000 before dropping the connection. The head arrives,
    // and the short body must end in an error.
    res.head(200, {}, 100000);
    res.send_repeated('z', 40000);
    res.abort();
  });
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  Capture cap;
  auto error = client->get("https://music.nuvra.test/a", cap.handlers());
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(cap.heads, 1);
  EXPECT_LE(cap.body.size(), 40000u);
}

TEST(HttpClientTimeouts, ConnectTimeoutCoversAStalledHandshakeButNotASlowBody) {
  HttpsTestServer server([](const HttpRequest&, Response& res) {
    res.head(200, {{"Content-Type", "audio/mpeg"}});
    // Two bytes every 250 ms make five pieces over 1.25 s, more than twice the 600 ms connect
    // time-out set below.
    res.drip("0123456789", 2, 250ms);  // 1.25 s, longer than the connect time-out
  });
  auto options = routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server);
  options.connect_timeout = 600ms;  // the profile's 15 s, shortened for the test
  auto client = build(options);

  Capture slow;
  // The slow body completes, so the connect time-out does not govern the exchange once the
  // connection is up.
  EXPECT_EQ(client->get("https://music.nuvra.test/slow", slow.handlers()), std::nullopt);
  EXPECT_EQ(slow.body, "0123456789");

  // The server now stalls the TLS handshake, so the connect time-out must end the attempt. The
  // check below allows 5 s against the 600 ms limit.
  server.set_tls_stall(true);
  Capture stalled;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client->get("https://music.nuvra.test/stall", stalled.handlers()), "Timeout was reached");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(stalled.heads, 0);
}

TEST(HttpClientTimeouts, WholeExchangeTimeoutCutsASlowBody) {
  HttpsTestServer server([](const HttpRequest&, Response& res) {
    res.head(200, {});
    // One byte every 200 ms makes ten pieces over about 2 s, four times the 500 ms limit.
    res.drip("0123456789", 1, 200ms);
  });
  auto options = routed(nuvra::net::manifest_client_options(default_test_pki().ca_pem), server);
  options.total_timeout = 500ms;  // the profile's 12 s, shortened for the test
  Capture cap;
  EXPECT_EQ(build(options)->get("https://music.nuvra.test/m", cap.handlers()), "Timeout was reached");
  // The head arrived before the time-out, so the whole-exchange limit also covers the body.
  EXPECT_EQ(cap.heads, 1);
}

TEST(HttpClientThreads, OneClientServesParallelRequests) {
  nuvra::test::Gate release;
  HttpsTestServer server([&](const HttpRequest& req, Response& res) {
    // Each server handler blocks at the gate, so the requests pile up inside the server.
    release.wait(10s);
    res.reply(200, req.target);
  });
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  constexpr int kThreads = 6;
  // Each thread writes only its own slot, and the slots are read only after every join.
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Capture cap;
      // A body is stored only on success, so a failed request leaves an empty string and fails the
      // check below.
      if (!client->get("https://music.nuvra.test/" + std::to_string(i), cap.handlers())) bodies[i] = cap.body;
    });
  }
  // All requests are inside the server at once before any is answered.
  EXPECT_TRUE(server.wait_for_active(kThreads, 10s));
  release.open();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bodies[i], "/" + std::to_string(i));
}

TEST(HttpClientGet, TheHeadSaysWhetherTheBodyEndIsKnownAndWhetherItIsEncoded) {
  using nuvra::test::Framing;
  // Each case gives a path, how the server answers it, and the two head flags it should produce.
  const struct {
    const char* path;
    std::function<void(Response&)> serve;
    bool end_known;
    bool encoded;
  } cases[] = {
      {"/length", [](Response& res) { res.reply(200, "abc"); }, true, false},
      {"/chunked",
       [](Response& res) {
         res.head(200, {});
         res.send("abc");
       },
       true, false},
      {"/close",
       [](Response& res) {
         // A body ended only by closing the connection has no known end.
         res.head(200, {}, std::nullopt, Framing::close_delimited);
         res.send("abc");
       },
       false, false},
      {"/no-content", [](Response& res) { res.head(204, {}, std::nullopt, Framing::close_delimited); }, true, false},
      {"/identity",
       [](Response& res) {
         res.reply(200, "abc", {{"Content-Encoding", "identity"}});
       },
       true, false},
      // The version in the status line says nothing about how the body
      // ends: over this connection it ends only with the connection.
      {"/http2-status-line",
       [](Response& res) {
         res.write_raw("HTTP/2 200\r\nContent-Type: audio/mpeg\r\n\r\nabc");
         res.close_cleanly();
       },
       false, false},
      {"/http2-status-line-length",
       [](Response& res) {
         res.write_raw("HTTP/2 200\r\nContent-Length: 3\r\n\r\nabc");
         res.close_cleanly();
       },
       true, false},
  };
  for (const auto& c : cases) {
    // The case is captured by reference; it lives in the array, which outlives each server.
    HttpsTestServer server([&c](const HttpRequest&, Response& res) { c.serve(res); });
    auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
    Capture cap;
    (void)client->get(std::string("https://music.nuvra.test") + c.path, cap.handlers());
    EXPECT_EQ(cap.heads, 1) << c.path;
    EXPECT_EQ(cap.head.end_known, c.end_known) << c.path;
    EXPECT_EQ(cap.head.encoded, c.encoded) << c.path;
  }
}

// HTTP/2 marks a body's end with END_STREAM, but a reset with NO_ERROR ends
// a stream just as quietly, and curl reports both alike; only a declared
// length, which curl holds the stream to, proves that a body is whole.
TEST(HttpClientHttp2, OnlyADeclaredLengthProvesTheEndOfABody) {
  using nuvra::test::Http2Stream;
  // The declared lengths below are either 50000, the whole of this text, or 100000, twice it, so
  // the stream stops half-way.
  const std::string half(50000, 'h');
  const struct {
    const char* name;
    std::function<void(Http2Stream&)> serve;
    bool ok;
    bool end_known;
  } cases[] = {
      {"length, END_STREAM",
       [&](Http2Stream& s) {
         // A declared length with END_STREAM gives success and a known end.
         s.headers(200, {{"content-type", "audio/mpeg"}, {"content-length", "50000"}});
         s.data(half, true);
       },
       true, true},
      {"no length, END_STREAM",
       [&](Http2Stream& s) {
         // END_STREAM without a length gives success, but the end stays unknown.
         s.headers(200, {{"content-type", "audio/mpeg"}});
         s.data(half, true);
       },
       true, false},
      {"no length, reset NO_ERROR",
       [&](Http2Stream& s) {
         // A NO_ERROR reset without a length also gives success and an unknown end, since it looks
         // the same as END_STREAM.
         s.headers(200, {{"content-type", "audio/mpeg"}});
         s.data(half);
         s.reset(0);
       },
       true, false},
      {"length, reset NO_ERROR half-way",
       [&](Http2Stream& s) {
         // With 100000 declared and only 50000 sent, the quiet reset becomes an error.
         s.headers(200, {{"content-type", "audio/mpeg"}, {"content-length", "100000"}});
         s.data(half);
         s.reset(0);
       },
       false, true},
      {"length, GOAWAY half-way",
       [&](Http2Stream& s) {
         s.headers(200, {{"content-type", "audio/mpeg"}, {"content-length", "100000"}});
         s.data(half);
         s.goaway(0);
         s.close_cleanly();
       },
       false, true},
  };
  for (const auto& c : cases) {
    nuvra::test::Http2TestServer server([&c](Http2Stream& s) { c.serve(s); });
    auto options = nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem);
    options.connect_to = server.connect_to_all();
    Capture cap;
    const auto error = build(options)->get("https://music.nuvra.test/a.mp3", cap.handlers());
    // Each case must really be carried over HTTP/2; one negotiated protocol is expected, and it
    // must be h2.
    EXPECT_EQ(server.protocols(), std::vector<std::string>{"h2"}) << c.name;
    // No error must match ok; the error text, if any, is added to the failure message.
    EXPECT_EQ(!error, c.ok) << c.name << ": " << error.value_or("");
    EXPECT_EQ(cap.heads, 1) << c.name;
    EXPECT_EQ(cap.head.end_known, c.end_known) << c.name;
    // The body is compared only in the cases expected to succeed.
    if (c.ok) EXPECT_EQ(cap.body, half) << c.name;
  }
}

TEST(HttpClientGet, DifferingContentLengthsAreRefused) {
  const std::string body(100000, 'l');
  const struct {
    const char* lengths;
    bool ok;
  } cases[] = {
      {"Content-Length: 100000\r\nContent-Length: 50000\r\n", false},
      {"Content-Length: 50000\r\nContent-Length: 100000\r\n", false},
      {"Content-Length: 100000, 50000\r\n", false},
      // The same length twice says one thing.
      {"Content-Length: 100000\r\nContent-Length: 100000\r\n", true},
      {"Content-Length: 100000, 100000\r\n", true},
  };
  for (const auto& c : cases) {
    HttpsTestServer server([&](const HttpRequest&, Response& res) {
      // The response is written by hand so the Content-Length lines go out exactly as the case
      // gives them.
      res.write_raw(std::string("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n") + c.lengths +
                    "Connection: close\r\n\r\n" + body);
      res.close_cleanly();
    });
    auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
    Capture cap;
    const auto error = client->get("https://music.nuvra.test/a", cap.handlers());
    if (c.ok) {
      EXPECT_EQ(error, std::nullopt) << c.lengths;
      EXPECT_EQ(cap.body.size(), body.size()) << c.lengths;
    } else {
      // The refusal comes before the head, so no handler sees any of the body.
      EXPECT_EQ(error, "Weird server reply") << c.lengths;
      EXPECT_EQ(cap.heads, 0) << c.lengths;
      EXPECT_TRUE(cap.body.empty()) << c.lengths;
    }
  }
}

// The client sends no TE header, so chunked is the only transfer coding a
// server may use. curl takes the chunks off any other and hands on the coded
// bytes as if they were the body; every client refuses such a response before
// its head reaches the handlers, the updater's as well as the stream cache's.
TEST(HttpClientGet, ATransferCodingOtherThanChunkedIsRefused) {
  const std::string body(20000, 't');
  const std::string gzip = nuvra::test::compress(body, "gzip");
  // Splits bytes into 4096-byte chunks, each headed by its size in hex, and ends with the zero
  // chunk. For example, 20000 plain bytes become four chunks of 1000 and one of e20 (3616).
  const auto chunks = [](std::string_view bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      const auto piece = bytes.substr(at, 4096);
      char size[32];
      // %zx writes the size in lower-case hex, which chunk sizes require.
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      out += size;
      out += piece;
      out += "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  const struct {
    const char* name;
    std::string head_lines;
    std::string body;
    bool ok;
  } cases[] = {
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", chunks(gzip), false},
      {"br, chunked", "Transfer-Encoding: br, chunked\r\n", chunks(nuvra::test::compress(body, "br")), false},
      {"gzip and chunked on two lines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunks(gzip),
       false},
      {"gzip, chunked in capitals", "TRANSFER-ENCODING: GZIP, Chunked\r\n", chunks(gzip), false},
      {"gzip alone, ended by the connection", "Transfer-Encoding: gzip\r\n", gzip, false},
      // Chunked alone, in any case, is the ordinary framing.
      {"chunked", "Transfer-Encoding: chunked\r\n", chunks(body), true},
      {"Chunked", "Transfer-Encoding: Chunked\r\n", chunks(body), true},
  };
  // Every profile must refuse the same responses, so each case is run against each one.
  const struct {
    const char* name;
    HttpClientOptions options;
  } profiles[] = {
      {"stream", nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem)},
      {"manifest", nuvra::net::manifest_client_options(default_test_pki().ca_pem)},
      {"installer", nuvra::net::installer_client_options(default_test_pki().ca_pem)},
  };
  for (const auto& c : cases) {
    // One server serves all three profiles of a case, one request each.
    HttpsTestServer server([&c](const HttpRequest&, Response& res) {
      res.write_raw("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n" + c.head_lines + "Connection: close\r\n\r\n" +
                    c.body);
      res.close_cleanly();
    });
    for (const auto& profile : profiles) {
      auto client = build(routed(profile.options, server));
      Capture cap;
      const auto error = client->get("https://music.nuvra.test/a", cap.handlers());
      const std::string where = std::string(c.name) + " (" + profile.name + ")";
      if (c.ok) {
        EXPECT_EQ(error, std::nullopt) << where;
        // The check compares rather than prints the bodies, so a failure shows only the size.
        EXPECT_TRUE(cap.body == body) << where << ": " << cap.body.size() << " bytes";
      } else {
        // The error comes before the head, so nothing reaches either handler.
        EXPECT_EQ(error, "Unrecognized or bad HTTP Content or Transfer-Encoding") << where;
        EXPECT_EQ(cap.heads, 0) << where;
        EXPECT_EQ(cap.body.size(), 0u) << where;
      }
    }
  }
}

// A relay that compresses on the fly and is cut between two of its pieces
// sends whole framing around a compressed stream that stops half-way: only
// the decoder's own end proves the body whole.
TEST(HttpClientGet, AnEncodedBodyCountsOnlyWhenItsDecodingEnds) {
  std::string audio;
  // A fixed seed makes the same pseudo-random bytes on every run.
  std::uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245u + 12345u;
    // Every third byte is 'A' and the rest come from bits 16 to 23 of the state, so the data is
    // only partly compressible.
    audio += static_cast<char>(i % 3 ? (x >> 16) : 'A');  // some of it compresses
  }
  struct Case {
    std::string name;
    std::string encoding;
    std::string body;
    bool chunked;
    bool ok;
    // The first bytes one by one, each in its own chunk, so that the
    // decoder meets the start of the stream in pieces.
    bool first_bytes_apart = false;
  };
  std::vector<Case> cases;
  for (const char* coding : {"gzip", "deflate", "raw-deflate", "br", "zstd"}) {
    const std::string packed = nuvra::test::compress(audio, coding);
    // Raw deflate is still labelled deflate, so both deflate forms must decode.
    const std::string encoding = std::string(coding) == "raw-deflate" ? "deflate" : coding;
    // The first half is cut from the compressed bytes, so the framing stays whole while the
    // compressed stream stops part-way.
    const std::string half = packed.substr(0, packed.size() / 2);
    cases.push_back({std::string(coding) + " whole", encoding, packed, false, true});
    cases.push_back({std::string(coding) + " whole, chunked", encoding, packed, true, true});
    cases.push_back({std::string(coding) + " first half", encoding, half, false, false});
    cases.push_back({std::string(coding) + " first half, chunked", encoding, half, true, false});
    // A single missing byte at the end must still fail.
    cases.push_back(
        {std::string(coding) + " all but its last byte", encoding, packed.substr(0, packed.size() - 1), false, false});
  }
  for (const char* coding : {"deflate", "raw-deflate", "gzip"}) {
    const std::string encoding = std::string(coding) == "raw-deflate" ? "deflate" : coding;
    // These cases are also chunked and expected to succeed; only the delivery of the first three
    // bytes differs.
    cases.push_back({std::string(coding) + ", first bytes apart", encoding, nuvra::test::compress(audio, coding), true,
                     true, true});
  }
  const std::string gzip = nuvra::test::compress(audio, "gzip");
  // Gzip is applied first and br on top, matching the order the header lists them.
  cases.push_back({"gzip then br", "gzip, br", nuvra::test::compress(gzip, "br"), false, true});
  // The outer br stream is whole but holds a gzip stream cut in half, so only the inner decoder
  // can see that the body is cut short.
  cases.push_back({"gzip then br, gzip cut", "gzip, br", nuvra::test::compress(gzip.substr(0, gzip.size() / 2), "br"),
                   false, false});
  // Bytes after the gzip stream's own end must also make the exchange fail.
  cases.push_back({"gzip and bytes after its end", "gzip", gzip + "more", false, false});
  for (const auto& c : cases) {
    HttpsTestServer server([&c](const HttpRequest&, Response& res) {
      const Headers headers{{"Content-Type", "audio/mpeg"}, {"Content-Encoding", c.encoding}};
      if (c.first_bytes_apart) {
        res.head(200, headers);
        // The first three bytes go one by one, 50 ms apart, and the rest follows in one piece.
        res.drip(std::string_view(c.body).substr(0, 3), 1, 50ms);
        res.send(std::string_view(c.body).substr(3));
      } else if (c.chunked) {
        res.head(200, headers);
        // Split at one third so that the cut falls inside the compressed stream.
        res.send(std::string_view(c.body).substr(0, c.body.size() / 3));
        res.send(std::string_view(c.body).substr(c.body.size() / 3));
      } else {
        // reply sends the whole body in one go.
        res.reply(200, c.body, headers);
      }
    });
    auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
    Capture cap;
    const auto error = client->get("https://music.nuvra.test/a", cap.handlers());
    if (c.ok) {
      EXPECT_EQ(error, std::nullopt) << c.name;
      // The decoded body must equal the original audio exactly.
      EXPECT_TRUE(cap.body == audio) << c.name << ": not the audio (" << cap.body.size() << " bytes)";
    } else {
      // A failure reports how many bytes were accepted.
      EXPECT_TRUE(error.has_value()) << c.name << ": accepted with " << cap.body.size() << " bytes";
    }
  }
}

TEST(HttpClientThreads, AStalledRequestDelaysNoOtherOfTheSameClient) {
  nuvra::test::Gate release;
  HttpsTestServer server([&](const HttpRequest& req, Response& res) {
    if (req.target == "/held") {
      // Sends one of two declared bytes, then holds the rest at the gate for up to 30 s.
      res.head(200, {}, 2);
      res.send("h");
      release.wait(30s);
      res.send("h");
    } else {
      res.reply(200, req.target);
    }
  });
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  std::promise<std::optional<std::string>> held;
  // The promise can be set only once, so this relies on a single completion call per start_get.
  client->start_get("https://music.nuvra.test/held", {}, [&](std::optional<std::string> e) { held.set_value(e); });
  ASSERT_TRUE(server.wait_for_active(1, 10s));
  // Other requests come and go while the first one waits.
  for (int i = 0; i < 3; ++i) {
    Capture cap;
    EXPECT_EQ(client->get("https://music.nuvra.test/" + std::to_string(i), cap.handlers()), std::nullopt);
    EXPECT_EQ(cap.body, "/" + std::to_string(i));
  }
  // The gate is still shut, so the three gets finished while the held request was waiting.
  EXPECT_FALSE(release.is_open());
  release.open();
  // Once released, the held request completes without error.
  EXPECT_EQ(held.get_future().get(), std::nullopt);
}

TEST(HttpClientThreads, DroppingTheClientEndsItsRunningRequests) {
  nuvra::test::Gate release;
  HttpsTestServer server([&](const HttpRequest&, Response& res) {
    res.head(200, {}, 2);
    res.send("h");
    release.wait(30s);
  });
  auto client = build(routed(nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem), server));
  std::promise<std::optional<std::string>> ended;
  std::string body;
  // Only on_body is set; on_head stays empty.
  GetHandlers handlers;
  handlers.on_body = [&](std::span<const char> piece) -> std::optional<std::string> {
    body.append(piece.data(), piece.size());
    return std::nullopt;
  };
  client->start_get("https://music.nuvra.test/held", handlers,
                    [&](std::optional<std::string> e) { ended.set_value(e); });
  ASSERT_TRUE(server.wait_for_active(1, 10s));
  // This drops the test's reference to the client.
  client.reset();
  // The request has its answer by the time the client is gone.
  auto answer = ended.get_future();
  // A zero wait finding the answer ready shows the completion ran before reset returned.
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  const auto error = answer.get();
  EXPECT_TRUE(error && !error->empty());
  // Releasing the gate lets the server's handler return before the server is destroyed.
  release.open();
}

TEST(HttpStatusText, NamesTheStatus) {
  // A known status gets its reason phrase, while 599 has none and gets only the number.
  EXPECT_EQ(nuvra::net::http_status_error_text(404), "HTTP status 404 Not Found");
  EXPECT_EQ(nuvra::net::http_status_error_text(599), "HTTP status 599");
}

}  // namespace
