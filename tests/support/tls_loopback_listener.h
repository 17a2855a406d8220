#pragma once
// The loopback TLS listener under the test servers (HttpsTestServer,
// Http2TestServer): an SSL_CTX holding the TestPki's leaf certificate, a
// listening socket on an ephemeral 127.0.0.1 port, and one thread per accepted
// connection. Each server keeps only its protocol: it tunes the context
// (ALPN, versions) before start() and speaks on the connection in `serve`.
//
// stop() shuts every open connection down, so a `serve` blocked in a read
// returns, and waits for all the threads; the listener closes each connection's
// socket once its `serve` has returned.
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_pki.h"

namespace nuvra::test {

class TlsLoopbackListener {
 public:
  // Runs on a thread of its own for each connection; `number` counts the
  // accepted connections from 1. It must not close `fd`.
  using Serve = std::function<void(int fd, std::uint64_t number)>;

  // `what` names the server in the errors thrown when the certificate or the
  // socket cannot be set up.
  TlsLoopbackListener(const TestPki& pki, const std::string& what);
  ~TlsLoopbackListener();  // stop()
  TlsLoopbackListener(const TlsLoopbackListener&) = delete;
  TlsLoopbackListener& operator=(const TlsLoopbackListener&) = delete;

  // For the server's own settings; change it only before start().
  SSL_CTX* ctx() const { return ctx_.get(); }
  std::uint16_t port() const { return port_; }
  std::uint64_t accepted() const { return accepted_; }

  // Begins accepting connections.
  void start(Serve serve);
  // Closes the listener and every connection, waits for their threads.
  void stop();

 private:
  void accept_loop();

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> accepted_{0};
  Serve serve_;
  std::thread acceptor_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  std::set<int> open_fds_;
  bool stopping_ = false;
};

}  // namespace nuvra::test
