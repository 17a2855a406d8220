#pragma once
// A scriptable HTTPS/1.1 server on 127.0.0.1 for tests and benchmarks
// (library target nuvra_test_support; include "support/https_test_server.h").
//
// The server listens on an ephemeral loopback port and answers every request
// on its own thread by calling the test's handler, which writes the response
// piece by piece: any status and headers, a fixed-length, chunked or
// close-delimited body, slow drips, bodies of any size from a repeated byte
// (nothing is held in memory), a connection reset or cut (FIN without TLS
// close_notify) mid-body, or a clean close (close_notify) before the body's
// framing ends. Every response
// carries "Connection: close", so each request is one TLS connection.
// set_tls_stall(true) makes it accept TCP connections and never answer the TLS
// handshake (a connect time-out). Requests are recorded (method, target, Host,
// headers, SNI) and tests can wait for them.
//
// The certificate comes from a TestPki (support/test_pki.h); clients trust
// pki.ca_pem and are routed to the server with curl CONNECT_TO entries, so
// URLs, SNI and Host stay as in production:
//
//   using namespace nuvra::test;
//   HttpsTestServer server([](const HttpRequest& req, Response& res) {
//     if (req.target == "/a.mp3") res.reply(200, "ID3...", {{"Content-Type", "audio/mpeg"}});
//     else if (req.host() == "nuvra.test") res.redirect(302, "https://music.nuvra.test/a.mp3");
//     else res.reply(404, "");
//   });
//   auto options = nuvra::net::stream_client_options("GTK", default_test_pki().ca_pem);
//   options.connect_to = server.connect_to_all();   // every kTestHostNames:443
//   ... client.get("https://music.nuvra.test/a.mp3", ...)
//   server.wait_for_requests(1, 5s); server.requests()[0].header("User-Agent");
//
// Gate is a one-shot latch for race tests: a handler waits on it (with a time
// limit) until the test opens it, so a test can hold a download mid-way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_pki.h"

namespace nuvra::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string version;
  Headers headers;
  std::string sni;               // TLS server name the client asked for
  std::uint64_t connection = 0;  // running number of the TLS connection

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The Host header without a port ("" when missing).
  std::string host() const;
};

class TlsLoopbackListener;

enum class Framing { fixed, chunked, close_delimited };

// Writes one response. Every write answers false once the client has gone
// away; handlers may simply stop then.
class Response {
 public:
  // Status line and headers. With `content_length` the body is fixed-length
  // (the header is sent as given, so a test may declare more than it sends);
  // without it the body is chunked, or ends with the connection when
  // `framing` is close_delimited.
  bool head(int status, const Headers& headers = {}, std::optional<std::uint64_t> content_length = std::nullopt,
            Framing framing = Framing::chunked);
  // Body bytes, framed as head() chose (one chunk per call when chunked).
  bool send(std::string_view bytes);
  // `count` copies of `byte`, in pieces of up to 64 KiB.
  bool send_repeated(char byte, std::uint64_t count);
  // `bytes` in pieces of `piece` bytes with `pause` before each piece.
  bool drip(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause);
  // Ends a chunked body (no-op for the other framings); called automatically
  // after the handler returns unless abort() was called.
  bool finish();
  // Drops the connection at once, without TLS close_notify (a mid-body close).
  void abort();
  // Closes the connection in an orderly way at the TCP level (FIN) but
  // without TLS close_notify: a dropped connection that a client cannot tell
  // from the end of a close-delimited body unless it asks for close_notify.
  void cut();
  // Ends the connection at once in an orderly way at every layer (TLS
  // close_notify, then FIN) without finishing the body's framing: a relay
  // whose upstream died, as a client sees it.
  void close_cleanly();
  // Bytes exactly as given, outside any framing.
  bool write_raw(std::string_view bytes);

  // Whole response with a fixed-length body.
  bool reply(int status, std::string_view body, Headers headers = {});
  // A redirect with an empty body.
  bool redirect(int status, std::string_view location);

  bool aborted() const { return aborted_; }

 private:
  friend class HttpsTestServer;
  struct Connection;
  explicit Response(Connection& c) : conn_(c) {}
  Connection& conn_;
  bool head_sent_ = false;
  bool finished_ = false;
  bool aborted_ = false;
  Framing framing_ = Framing::chunked;
};

class HttpsTestServer {
 public:
  using Handler = std::function<void(const HttpRequest&, Response&)>;

  explicit HttpsTestServer(Handler handler, const TestPki& pki = default_test_pki());
  ~HttpsTestServer();  // stop()
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "host:url_port:127.0.0.1:<port>" for HttpClientOptions::connect_to.
  std::string connect_to(std::string_view host, std::uint16_t url_port = 443) const;
  // connect_to(host, 443) for each name.
  std::vector<std::string> connect_to_all(const std::vector<std::string>& hosts = kTestHostNames) const;
  // "https://<host><target>": the address a client asks for (port 443).
  static std::string url(std::string_view host, std::string_view target) {
    return "https://" + std::string(host) + std::string(target);
  }

  void set_handler(Handler handler);
  // While on, new connections are accepted and then left without any answer.
  void set_tls_stall(bool on) { tls_stall_ = on; }

  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;
  // True once at least n requests have arrived (their heads fully read).
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  std::uint64_t connections_accepted() const;
  // Handlers currently running.
  int active_handlers() const { return active_; }
  // True once at least n handlers run at the same time.
  bool wait_for_active(int n, std::chrono::milliseconds timeout) const;

  // Closes the listener and every connection, waits for the handler threads.
  void stop();

 private:
  void serve(int fd, std::uint64_t number);

  std::unique_ptr<TlsLoopbackListener> listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> tls_stall_{false};
  std::atomic<int> active_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HttpRequest> requests_;
  Handler handler_;
};

// Stops a server (its handlers ended and joined) at the end of a scope. A
// server that outlives a test's body (a fixture's) still runs the handlers
// that wait on the body's gates or read its data when the body ends;
// declared after those, this ends the handlers first.
class StopServerAtScopeEnd {
 public:
  explicit StopServerAtScopeEnd(HttpsTestServer& server) : server_(server) {}
  ~StopServerAtScopeEnd() { server_.stop(); }
  StopServerAtScopeEnd(const StopServerAtScopeEnd&) = delete;
  StopServerAtScopeEnd& operator=(const StopServerAtScopeEnd&) = delete;

 private:
  HttpsTestServer& server_;
};

// One-shot latch.
class Gate {
 public:
  void open();
  bool is_open() const;
  // True when opened within the timeout.
  bool wait(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace nuvra::test
