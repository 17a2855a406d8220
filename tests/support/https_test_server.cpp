/*
 * Answers one HTTP/1.1 request per TLS connection for tests. serve reads the request head up to 64
 * KiB, parses the request line and headers into an HttpRequest, records it under mutex_ and wakes
 * waiters on changed_, then lets the handler answer through Response. Response frames the body
 * with Content-Length or chunked coding, or writes it unframed, and can end the connection by
 * reset, FIN or close_notify. After the handler returns, serve sends a 500 if no head went out,
 * ends chunking and sends close_notify unless the response was aborted; active_ counts handlers
 * still running for wait_for_active.
 */
#include "support/https_test_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "support/tls_loopback_listener.h"

namespace nuvra::test {

namespace {

// ASCII case-insensitive comparison; the unsigned char casts keep std::tolower defined for bytes
// above 127.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Any status not listed gets the phrase "Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Case-insensitive; when a header repeats, the first value wins.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

// Drops the port: "[::1]:8443" gives "[::1]", "a.test:443" gives "a.test", and a missing Host
// gives "".
std::string HttpRequest::host() const {
  std::string h = header("Host").value_or("");
  if (!h.empty() && h.front() == '[') return h.substr(0, h.find(']') + 1);
  return h.substr(0, h.find(':'));
}

struct Response::Connection {
  SSL* ssl = nullptr;
  int fd = -1;
  bool dead = false;

  bool write(std::string_view bytes) {
    while (!dead && !bytes.empty()) {
      // Each SSL_write takes at most 1 MiB, keeping the length within int.
      int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
      if (n <= 0) {
        dead = true;
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return !dead;
  }
};

// Once aborted, cut or closed, nothing more is written.
bool Response::write_raw(std::string_view bytes) { return !aborted_ && conn_.write(bytes); }

bool Response::head(int status, const Headers& headers, std::optional<std::uint64_t> content_length, Framing framing) {
  // A Content-Length always means fixed framing, so chunked coding is never announced with it.
  framing_ = content_length ? Framing::fixed : framing;
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
  if (content_length) text += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  if (framing_ == Framing::chunked) text += "Transfer-Encoding: chunked\r\n";
  // Every response closes the connection, so each connection carries exactly one request.
  text += "Connection: close\r\n\r\n";
  head_sent_ = true;
  return write_raw(text);
}

bool Response::send(std::string_view bytes) {
  // An empty chunk would read as the terminating "0" chunk, so empty sends write nothing.
  if (bytes.empty()) return !conn_.dead;
  if (framing_ != Framing::chunked) return write_raw(bytes);
  char size[32];
  // The chunk size in hex: 300 bytes give "12c\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return write_raw(size) && write_raw(bytes) && write_raw("\r\n");
}

bool Response::send_repeated(char byte, std::uint64_t count) {
  // Sends in 64 KiB pieces so a large count never needs one large buffer.
  const std::string piece(64 * 1024, byte);
  while (count > 0) {
    const auto n = static_cast<size_t>(std::min<std::uint64_t>(count, piece.size()));
    if (!send(std::string_view(piece).substr(0, n))) return false;
    count -= n;
  }
  return true;
}

bool Response::drip(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause) {
  // A piece size of 0 becomes 1 so the loop always advances; the pause comes before every piece,
  // the first included.
  piece = std::max<std::size_t>(piece, 1);
  while (!bytes.empty()) {
    std::this_thread::sleep_for(pause);
    const auto n = std::min(piece, bytes.size());
    if (!send(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

bool Response::finish() {
  // Repeat calls and calls after an abort write nothing more.
  if (finished_ || aborted_) return !conn_.dead;
  finished_ = true;
  if (head_sent_ && framing_ == Framing::chunked) return write_raw("0\r\n\r\n");
  return !conn_.dead;
}

void Response::abort() {
  if (aborted_) return;
  aborted_ = true;
  // Reset rather than FIN so the client sees the body cut off.
  linger lg{1, 0};
  setsockopt(conn_.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::shutdown(conn_.fd, SHUT_RDWR);
  conn_.dead = true;
}

// FIN without close_notify, so the client sees a truncated TLS session.
void Response::cut() {
  if (aborted_) return;
  aborted_ = true;
  ::shutdown(conn_.fd, SHUT_WR);
  conn_.dead = true;
}

void Response::close_cleanly() {
  if (aborted_) return;
  aborted_ = true;
  if (!conn_.dead) SSL_shutdown(conn_.ssl);
  ::shutdown(conn_.fd, SHUT_WR);
  conn_.dead = true;
}

bool Response::reply(int status, std::string_view body, Headers headers) {
  // Content-Length comes from the body size, so the body is fixed-length.
  return head(status, headers, body.size()) && send(body) && finish();
}

bool Response::redirect(int status, std::string_view location) {
  return reply(status, "", {{"Location", std::string(location)}});
}

HttpsTestServer::HttpsTestServer(Handler handler, const TestPki& pki)
    : listener_(std::make_unique<TlsLoopbackListener>(pki, "test server")), handler_(std::move(handler)) {
  port_ = listener_->port();
  listener_->start([this](int fd, std::uint64_t number) { serve(fd, number); });
}

HttpsTestServer::~HttpsTestServer() { stop(); }

void HttpsTestServer::stop() {
  if (listener_) listener_->stop();
}

std::uint64_t HttpsTestServer::connections_accepted() const { return listener_->accepted(); }

std::string HttpsTestServer::connect_to(std::string_view host, std::uint16_t url_port) const {
  return std::string(host) + ":" + std::to_string(url_port) + ":127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> HttpsTestServer::connect_to_all(const std::vector<std::string>& hosts) const {
  std::vector<std::string> routes;
  for (const auto& h : hosts) routes.push_back(connect_to(h));
  return routes;
}

void HttpsTestServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<HttpRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpsTestServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool HttpsTestServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool HttpsTestServer::wait_for_active(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return active_.load() >= n; });
}

void HttpsTestServer::serve(int fd, std::uint64_t number) {
  // No TLS handshake is ever answered; bytes are read and dropped until the peer closes or the
  // socket fails.
  if (tls_stall_) {
    // Hold the connection open without a word until the server stops.
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    return;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL* ssl = SSL_new(listener_->ctx());
  SSL_set_fd(ssl, fd);
  Response::Connection conn{ssl, fd};
  if (SSL_accept(ssl) == 1) {
    HttpRequest req;
    req.connection = number;
    if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) req.sni = sni;
    std::string buffer;
    char chunk[4096];
    size_t end = std::string::npos;
    // Reads until the blank line ending the head or until 64 KiB arrive; an oversized or cut-off
    // head gets no response.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() < 65536) {
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (end != std::string::npos) {
      std::string_view head(buffer.data(), end);
      auto line_end = head.find("\r\n");
      std::string_view request_line = head.substr(0, line_end);
      auto sp1 = request_line.find(' ');
      auto sp2 = request_line.rfind(' ');
      // Needs two distinct spaces: "GET /a HTTP/1.1" gives method "GET", target "/a" and version
      // "HTTP/1.1".
      if (sp1 != std::string_view::npos && sp2 > sp1) {
        req.method = std::string(request_line.substr(0, sp1));
        req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        req.version = std::string(request_line.substr(sp2 + 1));
      }
      // Each pass skips the previous CRLF; the last line has no CRLF and is taken whole, and lines
      // without a colon are skipped.
      while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        // The request is recorded before the handler runs, so waiters can see it while the
        // response is still pending.
        requests_.push_back(req);
        handler = handler_;
        ++active_;
      }
      changed_.notify_all();
      Response res(conn);
      try {
        if (handler) handler(req, res);
        else res.reply(500, "");
      } catch (...) {
        res.abort();
      }
      if (!res.aborted()) {
        // A handler that returned without sending a head gets a 500 with an empty body.
        if (!res.head_sent_) res.reply(500, "");
        res.finish();
        if (!conn.dead) SSL_shutdown(ssl);
      }
      {
        std::lock_guard lock(mutex_);
        // Lowered only after the response is finished, so wait_for_active sees handlers still
        // writing.
        --active_;
      }
      changed_.notify_all();
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Notified after the lock is released so woken waiters can take it at once.
  cv_.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool Gate::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns true as soon as the gate is open, or false after the timeout if it never opens.
  return cv_.wait_for(lock, timeout, [&] { return open_; });
}

}  // namespace nuvra::test
