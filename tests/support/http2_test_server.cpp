/*
 * Speaks HTTP/2 by hand over TLS: the constructor installs ALPN selection and starts the listener,
 * which calls serve for each accepted socket. serve finishes the handshake, records the agreed
 * protocol, exchanges prefaces, then reads frames, answering SETTINGS and PING, and calls the
 * handler once a request's header block ends. The handler writes through an Http2Stream that
 * borrows serve's Connection; write and fill mark that connection dead on the first failed TLS
 * call, so every later write returns false. handler_ and protocols_ are shared with test threads
 * under mutex_, and requests_ is atomic.
 */
#include "support/http2_test_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/tls_loopback_listener.h"

namespace nuvra::test {

namespace {

// The fixed 24 bytes a client sends before its first frame.
constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kPing = 0x6, kGoaway = 0x7,
                       kContinuation = 0x9;
constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4;
// The protocol's default maximum frame size; the server's SETTINGS are empty, so the client never
// allows larger frames.
constexpr std::size_t kMaxFrame = 16384;

void put32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Builds the 9-byte frame header (24-bit length, type, flags, stream id with the reserved top bit
// cleared) followed by the payload; an empty SETTINGS frame is the 9 bytes 00 00 00 04 00 00 00 00
// 00.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  put32(out, stream & 0x7fffffffu);
  out.append(payload);
  return out;
}

// An HPACK string of up to 126 bytes, without Huffman coding.
void put_hpack_string(std::string& out, std::string_view s) {
  // The length goes in one byte as a 7-bit prefix with the Huffman bit clear; 127 or more would
  // need extra length bytes.
  if (s.size() >= 127) throw std::runtime_error("HPACK string too long for the test server");
  out.push_back(static_cast<char>(s.size()));
  out.append(s);
}

// "Literal header field without indexing, new name" for each field.
std::string hpack_block(int status, const Headers& fields) {
  std::string block;
  auto field = [&](std::string_view name, std::string_view value) {
    // A 0x00 byte starts a literal field without indexing with a literal name, so the client's
    // dynamic table is never changed.
    block.push_back('\0');
    put_hpack_string(block, name);
    put_hpack_string(block, value);
  };
  field(":status", std::to_string(status));
  for (const auto& [name, value] : fields) field(name, value);
  return block;
}

// Picks "h2" when the client offers it; otherwise no protocol is agreed.
int select_h2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
              void*) {
  static const unsigned char h2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  // SSL_select_next_proto picks a protocol offered by both sides; NOACK lets the handshake go on
  // without ALPN, and protocols() then records an empty string.
  if (SSL_select_next_proto(&chosen, outlen, h2, sizeof h2, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

struct Http2Stream::Connection {
  SSL* ssl = nullptr;
  int fd = -1;
  bool dead = false;
  // After read_frame this can already hold the start of the next frame.
  std::string in;  // bytes read and not yet taken

  bool write(std::string_view bytes) {
    while (!dead && !bytes.empty()) {
      const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) {
        dead = true;
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return !dead;
  }

  // Reads until `in` holds at least n bytes.
  bool fill(std::size_t n) {
    char chunk[16384];
    while (!dead && in.size() < n) {
      const int got = SSL_read(ssl, chunk, sizeof chunk);
      if (got <= 0) {
        dead = true;
        break;
      }
      in.append(chunk, static_cast<size_t>(got));
    }
    return in.size() >= n;
  }

  struct Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
  };

  std::optional<Frame> read_frame() {
    if (!fill(9)) return std::nullopt;
    const auto b = [&](size_t i) { return static_cast<std::uint8_t>(in[i]); };
    // The 24-bit payload length from the first three header bytes: 00 01 00 gives 256.
    const std::size_t length = (std::size_t{b(0)} << 16) | (std::size_t{b(1)} << 8) | b(2);
    if (!fill(9 + length)) return std::nullopt;
    Frame f;
    f.type = b(3);
    f.flags = b(4);
    f.stream = ((std::uint32_t{b(5)} << 24) | (std::uint32_t{b(6)} << 16) | (std::uint32_t{b(7)} << 8) | b(8)) &
               0x7fffffffu;
    f.payload = in.substr(9, length);
    // Only the consumed frame is erased, so bytes already read for the next frame stay in `in`.
    in.erase(0, 9 + length);
    return f;
  }
};

bool Http2Stream::headers(int status, const Headers& fields, bool end_stream) {
  std::uint8_t flags = kEndHeaders;
  if (end_stream) flags |= kEndStream;
  return conn_.write(frame(kHeaders, flags, id_, hpack_block(status, fields)));
}

bool Http2Stream::data(std::string_view bytes, bool end_stream) {
  // A do-while so an empty body still sends one empty DATA frame, which is needed to carry
  // END_STREAM. 40,000 bytes go out as 16,384, 16,384 and 7,232, with END_STREAM only on the last.
  do {
    const auto piece = bytes.substr(0, kMaxFrame);
    bytes.remove_prefix(piece.size());
    const bool last = bytes.empty();
    if (!conn_.write(frame(kData, last && end_stream ? kEndStream : 0, id_, piece))) return false;
  } while (!bytes.empty());
  return true;
}

bool Http2Stream::reset(std::uint32_t error_code) {
  std::string payload;
  put32(payload, error_code);
  return conn_.write(frame(kRstStream, 0, id_, payload));
}

bool Http2Stream::goaway(std::uint32_t error_code) {
  std::string payload;
  // The last-stream-id field names this stream, so the client takes it as processed.
  put32(payload, id_);
  put32(payload, error_code);
  return conn_.write(frame(kGoaway, 0, 0, payload));
}

void Http2Stream::close_cleanly() {
  // close_notify is sent only while TLS writes still work.
  if (!conn_.dead) SSL_shutdown(conn_.ssl);
  ::shutdown(conn_.fd, SHUT_WR);
  conn_.dead = true;
}

// The client sees the TCP stream end with no close_notify, a truncated TLS session.
void Http2Stream::cut() {
  ::shutdown(conn_.fd, SHUT_WR);
  conn_.dead = true;
}

Http2TestServer::Http2TestServer(Handler handler, const TestPki& pki)
    : listener_(std::make_unique<TlsLoopbackListener>(pki, "HTTP/2 test server")), handler_(std::move(handler)) {
  // HTTP/2 over TLS needs at least TLS 1.2.
  SSL_CTX_set_min_proto_version(listener_->ctx(), TLS1_2_VERSION);
  SSL_CTX_set_alpn_select_cb(listener_->ctx(), &select_h2, nullptr);
  port_ = listener_->port();
  // serve runs for each accepted socket on the listener's thread for that connection.
  listener_->start([this](int fd, std::uint64_t) { serve(fd); });
}

Http2TestServer::~Http2TestServer() { stop(); }

void Http2TestServer::stop() {
  if (listener_) listener_->stop();
}

std::vector<std::string> Http2TestServer::connect_to_all(const std::vector<std::string>& hosts) const {
  std::vector<std::string> routes;
  for (const auto& h : hosts) routes.push_back(h + ":443:127.0.0.1:" + std::to_string(port_));
  return routes;
}

void Http2TestServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<std::string> Http2TestServer::protocols() const {
  std::lock_guard lock(mutex_);
  return protocols_;
}

void Http2TestServer::serve(int fd) {
  int one = 1;
  // Small frames go out at once instead of waiting to be coalesced.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL* ssl = SSL_new(listener_->ctx());
  SSL_set_fd(ssl, fd);
  Http2Stream::Connection conn;
  conn.ssl = ssl;
  conn.fd = fd;
  if (SSL_accept(ssl) == 1) {
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
    {
      std::lock_guard lock(mutex_);
      // Records "" when no protocol was agreed.
      protocols_.emplace_back(reinterpret_cast<const char*>(alpn), alpn_len);
    }
    // The server's preface: its SETTINGS, here all defaults.
    bool alive = conn.write(frame(kSettings, 0, 0, "")) && conn.fill(kClientPreface.size()) &&
                 std::string_view(conn.in).substr(0, kClientPreface.size()) == kClientPreface;
    if (alive) conn.in.erase(0, kClientPreface.size());
    // Holds the stream of the last HEADERS until its header block ends, then is reset to 0.
    std::uint32_t open_stream = 0;  // a HEADERS whose CONTINUATION is due
    while (alive && !conn.dead) {
      auto f = conn.read_frame();
      if (!f) break;
      bool serve_now = false;
      if (f->type == kSettings && !(f->flags & kAck)) {
        alive = conn.write(frame(kSettings, kAck, 0, ""));
      } else if (f->type == kPing && !(f->flags & kAck)) {
        alive = conn.write(frame(kPing, kAck, 0, f->payload));
      } else if (f->type == kGoaway) {
        break;
      } else if (f->type == kHeaders) {
        open_stream = f->stream;
        // A HEADERS frame with END_HEADERS is a full request; without it, the request waits for
        // CONTINUATION on the same stream.
        serve_now = f->flags & kEndHeaders;
      } else if (f->type == kContinuation && f->stream == open_stream) {
        serve_now = f->flags & kEndHeaders;
      }
      if (!serve_now) continue;
      ++requests_;
      // The handler is copied under the lock and then run unlocked, so set_handler from a test
      // thread never waits on a running handler.
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        handler = handler_;
      }
      Http2Stream stream(conn, open_stream);
      open_stream = 0;
      try {
        if (handler) handler(stream);
        else stream.headers(500, {}, true);
      } catch (...) {
        // A throwing handler ends the connection with a FIN and no close_notify.
        stream.cut();
      }
    }
    // After the loop the client gets close_notify unless a write or read already failed.
    if (!conn.dead) SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  // Clears OpenSSL's per-thread error queue so failures here do not show up in later calls on this
  // thread.
  ERR_clear_error();
}

}  // namespace nuvra::test
