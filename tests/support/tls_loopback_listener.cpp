#include "support/tls_loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace nuvra::test {

TlsLoopbackListener::TlsLoopbackListener(const TestPki& pki, const std::string& what) {
  // A client that hangs up mid-write must not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);

  ctx_.reset(SSL_CTX_new(TLS_server_method()));
  if (!ctx_) throw std::runtime_error("SSL_CTX_new");
  // With AUTO_RETRY a blocking read carries on past non-application records (such as session
  // tickets) instead of returning a retry error to `serve`.
  SSL_CTX_set_mode(ctx_.get(), SSL_MODE_AUTO_RETRY);
  {
    BIO* bio = BIO_new_mem_buf(pki.leaf_cert_pem.data(), static_cast<int>(pki.leaf_cert_pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(pki.leaf_key_pem.data(), static_cast<int>(pki.leaf_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // SSL_CTX_use_* take their own references, so the local cert and key are freed on both paths;
    // freeing a null pointer is a no-op.
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx_.get(), cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx_.get(), key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error(what + " certificate");
  }

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back into port_.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error(what + " listen");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // A byte written to this pipe is what wakes the acceptor's poll during stop().
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("pipe");
  }
}

TlsLoopbackListener::~TlsLoopbackListener() { stop(); }

void TlsLoopbackListener::start(Serve serve) {
  serve_ = std::move(serve);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void TlsLoopbackListener::stop() {
  // A closed listener has listen_fd_ -1, so a second stop(), such as the destructor's after an
  // explicit call, does nothing.
  if (listen_fd_ < 0) return;
  {
    std::lock_guard lock(threads_mutex_);
    stopping_ = true;
    // shutdown rather than close: a blocked read in `serve` returns, and the fd number stays owned
    // by its thread until that thread closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  // Joined outside the lock, because every connection thread takes threads_mutex_ as it exits.
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_fd_ = -1;
}

void TlsLoopbackListener::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe ends the loop even when connections are still pending.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::uint64_t number = ++accepted_;
    std::lock_guard lock(threads_mutex_);
    // Checked under the lock stop() uses, so a socket accepted after stop() shut the open ones is
    // closed here instead of being served.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    threads_.emplace_back([this, fd, number] {
      serve_(fd, number);
      std::lock_guard lock(threads_mutex_);
      // Erased before closing, so stop() can never shut a reused fd number that belongs to someone
      // else.
      open_fds_.erase(fd);
      ::close(fd);
    });
  }
}

}  // namespace nuvra::test
