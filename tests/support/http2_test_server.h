#pragma once
// A hand-framed HTTP/2 server over TLS (ALPN "h2") on 127.0.0.1, for tests
// that need frames a real HTTP/2 server would never send in that order: a
// body that ends with RST_STREAM instead of END_STREAM, a GOAWAY mid-body,
// a connection dropped between frames. (Node's and nghttp2's servers mark a
// stream ended before they reset it, so they cannot show these.)
//
// The handler runs once per request stream, on the connection's thread, and
// writes the response frame by frame through Http2Stream. The server answers
// the client's SETTINGS and PING and otherwise ignores what it sends; it keeps
// no flow-control account, so a response stays within the protocol's initial
// window of 65,535 DATA bytes. Routing is as for HttpsTestServer: curl
// CONNECT_TO entries from connect_to_all(), with certificates of the TestPki.
//
//   Http2TestServer server([](Http2Stream& s) {
//     s.headers(200, {{"content-type", "audio/mpeg"}});
//     s.data(std::string(50000, 'x'));
//     s.reset(0);  // NO_ERROR, without END_STREAM
//   });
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
#include <vector>

#include "support/https_test_server.h"
#include "support/test_pki.h"

namespace nuvra::test {

// One request stream of an HTTP/2 connection. Every write answers false once
// the connection is gone.
class Http2Stream {
 public:
  // HEADERS with ":status" and the given fields (names in lower case).
  bool headers(int status, const Headers& fields = {}, bool end_stream = false);
  // DATA frames of at most 16,384 bytes; END_STREAM on the last when asked.
  bool data(std::string_view bytes, bool end_stream = false);
  // RST_STREAM with the error code (0 is NO_ERROR).
  bool reset(std::uint32_t error_code);
  // GOAWAY naming this stream as the last one processed.
  bool goaway(std::uint32_t error_code);
  // Ends the connection with TLS close_notify, then FIN, between frames.
  void close_cleanly();
  // FIN without TLS close_notify.
  void cut();

  std::uint32_t id() const { return id_; }

 private:
  friend class Http2TestServer;
  struct Connection;
  Http2Stream(Connection& c, std::uint32_t id) : conn_(c), id_(id) {}
  Connection& conn_;
  std::uint32_t id_;
};

class Http2TestServer {
 public:
  using Handler = std::function<void(Http2Stream&)>;

  explicit Http2TestServer(Handler handler, const TestPki& pki = default_test_pki());
  ~Http2TestServer();  // stop()
  Http2TestServer(const Http2TestServer&) = delete;
  Http2TestServer& operator=(const Http2TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<std::string> connect_to_all(const std::vector<std::string>& hosts = kTestHostNames) const;
  void set_handler(Handler handler);
  // Request streams whose HEADERS have arrived.
  std::size_t request_count() const { return requests_; }
  // The protocol each TLS connection agreed on ("h2", or "" without ALPN).
  std::vector<std::string> protocols() const;

  // Closes the listener and every connection, waits for their threads.
  void stop();

 private:
  void serve(int fd);

  std::unique_ptr<TlsLoopbackListener> listener_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> protocols_;
  Handler handler_;
};

}  // namespace nuvra::test
