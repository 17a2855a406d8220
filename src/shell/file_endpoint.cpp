/*
 * Serves the files of one folder over a loopback HTTP server that runs on its own thread. start
 * resolves the scope, draws a random secret and starts a thread that makes the server's
 * GMainContext the thread default, listens on an ephemeral IPv4 port and reports success or the
 * error through a promise before it runs the loop. Each request goes through handle in this order:
 * method, Host, secret prefix, per-segment decoding, an open that stays under the canonical scope,
 * then Range. The body is then streamed one chunk at a time from the wrote-chunk signal. The
 * destructor quits that loop from inside its own context and joins the thread; url_for builds the
 * addresses handle accepts.
 */
#include "shell/file_endpoint.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "shell/content_type.h"

namespace fs = std::filesystem;

namespace shell {
namespace {

// Size of each pread and each body chunk: a 200 KiB body goes out as 64, 64, 64 and 8 KiB.
constexpr std::size_t kChunkSize = 64 * 1024;
// Once a value passes this bound, parse_number stops growing it. Even the bound times 10 plus 9
// stays below the uint64 maximum, so the multiplication cannot wrap.
constexpr std::uint64_t kMaxNumber = std::numeric_limits<std::uint64_t>::max() / 16;

// Owns one descriptor and closes it on destruction or reset, with -1 meaning none. It is move-only
// because the move constructor suppresses copying, and release hands the descriptor out without
// closing it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Strict percent-decoding of one path segment: a malformed escape, an
// encoded "/" or a NUL makes the segment unusable.
std::optional<std::string> decode_segment(std::string_view in) {
  // The end pointer is passed, so the view need not be NUL-terminated.
  gchar* decoded = g_uri_unescape_segment(in.data(), in.data() + in.size(), "/");
  if (decoded == nullptr) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

std::string encode_segment(const std::string& in) {
  // No reserved characters are allowed through and UTF-8 is escaped too, so "a b.mp3" becomes
  // "a%20b.mp3". The result is what decode_segment in handle turns back into the name.
  gchar* encoded = g_uri_escape_string(in.c_str(), nullptr, FALSE);
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Opens the file named by the segments below the scope folder. Every
// component is opened relative to its parent with O_NOFOLLOW, so no symbolic
// link below the scope is followed (nothing can be swapped in between a
// check and the open) and only a regular file is answered.
Fd open_in_scope(const fs::path& scope, const std::vector<std::string>& segments) {
  // The scope folder is the root of every lookup; an empty segment list names no file and gives an
  // empty Fd.
  Fd dir(::open(scope.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || segments.empty()) return Fd();
  // Every segment but the last must be a directory. Each one is opened relative to the previous
  // descriptor, and the move assignment closes the parent. For ["Music", "a.mp3"], Music is opened
  // inside the scope, then a.mp3 inside Music.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    Fd next(::openat(dir.get(), segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return Fd();
    dir = std::move(next);
  }
  // O_NONBLOCK: opening a FIFO must not hang the server; it is refused below.
  Fd file(::openat(dir.get(), segments.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return Fd();
  struct stat st {};
  // Rejects FIFOs, devices, sockets and directories, whatever the name resolved to.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  return file;
}

// A byte range of the file, inclusive.
struct ByteRange {
  // Inclusive on both ends, so first == last is a one-byte range.
  std::uint64_t first;
  std::uint64_t last;
};

// none sends the whole file with 200, satisfiable sends 206 with range set, and unsatisfiable
// answers 416.
enum class RangeKind { none, satisfiable, unsatisfiable };

struct RangeResult {
  RangeKind kind = RangeKind::none;
  ByteRange range{};
};

// Accepts only a non-empty run of ASCII digits: no sign, blank or leading "+".
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Saturates: a position beyond any file is as good as infinity.
    v = v > kMaxNumber ? kMaxNumber : v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// Strips spaces and tabs from both ends, the optional whitespace of HTTP.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Range header of RFC 9110 for one byte range. A header that does not parse,
// or asks for several ranges, is ignored (the whole file is sent), as the
// RFC permits.
RangeResult parse_range(const char* header, std::uint64_t size) {
  RangeResult result;
  if (header == nullptr) return result;
  std::string_view h = trim_ows(header);
  // The unit name is matched without regard to case.
  if (h.size() < 6 || g_ascii_strncasecmp(h.data(), "bytes=", 6) != 0) return result;
  h = trim_ows(h.substr(6));
  if (h.find(',') != std::string_view::npos) return result;
  const std::size_t dash = h.find('-');
  if (dash == std::string_view::npos) return result;
  const std::string_view a = h.substr(0, dash);
  const std::string_view b = h.substr(dash + 1);
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  // Suffix form "-N" asks for the last N bytes. With size 1000, "bytes=-500" gives 500..999 and
  // "bytes=-2000" gives 0..999.
  if (a.empty()) {
    std::uint64_t suffix = 0;
    if (!parse_number(b, suffix)) return result;
    // An empty file has no last bytes to send, and neither does a suffix of zero.
    if (suffix == 0 || size == 0) {
      result.kind = RangeKind::unsatisfiable;
      return result;
    }
    first = suffix >= size ? 0 : size - suffix;
    last = size - 1;
  } else {
    if (!parse_number(a, first)) return result;
    if (b.empty()) {
      // Open end "N-": everything from N on, clamped to the size below.
      last = std::numeric_limits<std::uint64_t>::max();
    } else if (!parse_number(b, last) || last < first) {
      return result;
    }
    // With size 1000, "bytes=1000-" starts past the end and gets 416, while "bytes=100-5000" is
    // clamped to 100..999.
    if (first >= size) {
      result.kind = RangeKind::unsatisfiable;
      return result;
    }
    if (last >= size) last = size - 1;
  }
  result.kind = RangeKind::satisfiable;
  result.range = {first, last};
  return result;
}

// The body of one response, read from disk a chunk at a time as the
// previous chunk leaves, so a file is never held whole in memory.
struct BodyStream {
  // Moved in from handle; closing it happens when the stream is deleted.
  Fd fd;
  // File position of the next byte to read; pread uses it, so no shared file offset is touched.
  std::uint64_t offset;
  // Bytes still owed to the promised Content-Length.
  std::uint64_t remaining;
};

// The destroy notify attached to the message, so the stream and its descriptor live exactly as
// long as the message.
void free_body_stream(gpointer p) { delete static_cast<BodyStream*>(p); }

// Reads at most one chunk at offset and appends it to the response body. The body is completed
// once nothing remains, so on_wrote_chunk finds remaining at zero and adds nothing more.
void append_next_chunk(SoupServerMessage* msg, BodyStream* stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (stream->remaining == 0) {
    soup_message_body_complete(body);
    return;
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, stream->remaining));
  // Handed to the body as it is (SOUP_MEMORY_TAKE): no second copy per chunk.
  char* buf = static_cast<char*>(g_malloc(want));
  ssize_t n;
  // A read interrupted by a signal is retried rather than treated as a failure.
  do {
    n = ::pread(stream->fd.get(), buf, want, static_cast<off_t>(stream->offset));
  } while (n < 0 && errno == EINTR);
  // Zero means end of file came before the promised length; negative is a read error.
  if (n <= 0) {
    g_free(buf);
    // The file shrank or failed under us: the promised length cannot be
    // met, so cut the connection rather than end the body early.
    if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    soup_message_body_complete(body);
    return;
  }
  stream->offset += static_cast<std::uint64_t>(n);
  stream->remaining -= static_cast<std::uint64_t>(n);
  soup_message_body_append(body, SOUP_MEMORY_TAKE, buf, static_cast<gsize>(n));
  // Completing right after the last chunk ends the body without another round through
  // on_wrote_chunk.
  if (stream->remaining == 0) soup_message_body_complete(body);
}

// Runs after each chunk has been written. While bytes remain it queues exactly one more chunk and
// unpauses the message so writing resumes, which keeps at most one chunk in memory.
void on_wrote_chunk(SoupServerMessage* msg, gpointer user_data) {
  auto* stream = static_cast<BodyStream*>(user_data);
  if (stream->remaining > 0) {
    append_next_chunk(msg, stream);
    soup_server_message_unpause(msg);
  }
}

// Every answer, errors included, carries Cache-Control: no-store.
void respond_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
}

}  // namespace

struct FileEndpoint::Impl {
  fs::path scope;            // as given
  fs::path scope_canonical;  // symbolic links of the scope itself resolved
  std::string secret;        // hex of 32 random bytes
  // Set by the server thread before it fulfils the start promise; read by other threads only after
  // that.
  std::uint16_t port = 0;
  // The server thread's own context, separate from the GTK main loop's default context.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Compared as an exact string, so "localhost:<port>" or a Host without the port is refused.
  std::string expected_host() const { return "127.0.0.1:" + std::to_string(port); }

  void handle(SoupServerMessage* msg);
  // Static entry point for libsoup; self is the Impl registered in soup_server_add_handler.
  static void handler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Impl*>(self)->handle(msg);
  }
};

void FileEndpoint::Impl::handle(SoupServerMessage* msg) {
  const char* method = soup_server_message_get_method(msg);
  // Only GET and HEAD pass; anything else gets 405 with an Allow header.
  const bool head = method == SOUP_METHOD_HEAD;
  if (method != SOUP_METHOD_GET && !head) {
    respond_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    return;
  }

  // Only the web view of this user reaches 127.0.0.1 with this exact Host;
  // another name (DNS rebinding) is refused.
  SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(request_headers, "Host");
  if (host == nullptr || expected_host() != host) {
    respond_status(msg, SOUP_STATUS_FORBIDDEN);
    return;
  }

  GUri* uri = soup_server_message_get_uri(msg);
  const char* raw_path = uri ? g_uri_get_path(uri) : nullptr;
  std::string_view path = raw_path ? raw_path : "";
  const std::string prefix = "/" + secret + "/";
  // The length test comes first, so the comparison never reads past the path and at least one byte
  // follows the prefix. CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (path.size() <= prefix.size() || CRYPTO_memcmp(path.data(), prefix.data(), prefix.size()) != 0) {
    respond_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  path.remove_prefix(prefix.size());

  // Splits the rest on "/" and decodes each piece. "Music/a%20b.mp3" gives ["Music", "a b.mp3"],
  // while an empty piece ("a//b", a trailing "/"), "." or ".." (also when escaped, as "%2E%2E")
  // answers 404.
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view raw = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    std::optional<std::string> segment = decode_segment(raw);
    if (!segment || segment->empty() || *segment == "." || *segment == "..") {
      respond_status(msg, SOUP_STATUS_NOT_FOUND);
      return;
    }
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  // Lookups start at the canonical scope, so a symbolic link in the scope's own path is resolved
  // once at start.
  Fd fd = open_in_scope(scope_canonical, segments);
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    respond_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // A missing Range header comes back as none and the whole file is sent.
  const RangeResult range = parse_range(soup_message_headers_get_one(request_headers, "Range"), size);
  if (range.kind == RangeKind::unsatisfiable) {
    respond_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return;
  }

  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (range.kind == RangeKind::satisfiable) {
    first = range.range.first;
    // Inclusive bounds: 100..999 is 900 bytes.
    length = range.range.last - range.range.first + 1;
    respond_status(msg, SOUP_STATUS_PARTIAL_CONTENT);
    const std::string content_range = "bytes " + std::to_string(range.range.first) + "-" +
                                      std::to_string(range.range.last) + "/" + std::to_string(size);
    soup_message_headers_replace(headers, "Content-Range", content_range.c_str());
  } else {
    respond_status(msg, SOUP_STATUS_OK);
  }
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  // The type comes from the extension of the decoded file name.
  soup_message_headers_set_content_type(headers, audio_content_type(segments.back()).c_str(), nullptr);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
  // HEAD still gets the full headers, Content-Length included, but no body; an empty file has
  // nothing to stream.
  if (head || length == 0) {
    soup_message_body_complete(soup_server_message_get_response_body(msg));
    return;
  }

  // Without accumulation, chunks already written are not kept in the body.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto* stream = new BodyStream{std::move(fd), first, length};
  // The message owns the stream from here, and free_body_stream runs when the message goes away.
  g_object_set_data_full(G_OBJECT(msg), "nuvra-body-stream", stream, free_body_stream);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), stream);
  // Primes the first chunk; later chunks come from on_wrote_chunk.
  append_next_chunk(msg, stream);
}

FileEndpoint::FileEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<FileEndpoint> FileEndpoint::start(const fs::path& scope_dir, std::string* error) {
  auto fail = [error](std::string message) -> std::unique_ptr<FileEndpoint> {
    if (error) *error = std::move(message);
    return nullptr;
  };
  std::error_code ec;
  // Fails when the folder does not exist; ec holds the reason.
  const fs::path canonical = fs::canonical(scope_dir, ec);
  if (ec) return fail("file endpoint scope " + scope_dir.string() + ": " + ec.message());
  if (!fs::is_directory(canonical, ec)) return fail("file endpoint scope is not a folder: " + scope_dir.string());

  auto impl = std::make_unique<Impl>();
  // The scope as given, made absolute and normalised. A trailing separator leaves no filename, so
  // "/home/u/cache/" becomes "/home/u/cache" through parent_path.
  impl->scope = fs::absolute(scope_dir, ec).lexically_normal();
  if (!impl->scope.has_filename()) impl->scope = impl->scope.parent_path();
  impl->scope_canonical = canonical;
  unsigned char random[32];
  // 32 bytes give a 64-character hex prefix.
  if (RAND_bytes(random, sizeof random) != 1) return fail("no random bytes for the file endpoint");
  impl->secret = nuvra::lower_hex(random);

  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  std::promise<std::string> started;  // empty on success, else the error
  std::future<std::string> started_future = started.get_future();
  Impl* self = impl.get();
  // started is captured by reference; this is only sound because start blocks on the future before
  // it returns.
  impl->thread = std::thread([self, &started] {
    // Made the thread default before the server exists, so its sockets attach to this context and
    // not to the GTK one.
    g_main_context_push_thread_default(self->context);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, &Impl::handler, self, nullptr);
    GError* listen_error = nullptr;
    // Port 0 lets the system pick a free port on the IPv4 loopback only.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &listen_error)) {
      std::string message = std::string("file endpoint: ") + listen_error->message;
      g_error_free(listen_error);
      g_object_unref(server);
      g_main_context_pop_thread_default(self->context);
      started.set_value(message);
      return;
    }
    GSList* uris = soup_server_get_uris(server);
    // The port is read back from the first URI the server reports.
    self->port = uris ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    started.set_value({});
    // Runs until the destructor's quit arrives.
    g_main_loop_run(self->loop);
    soup_server_disconnect(server);
    g_object_unref(server);
    // Let the disconnects finish their clean-up before the context goes.
    while (g_main_context_iteration(self->context, FALSE)) {
    }
    g_main_context_pop_thread_default(self->context);
  });
  // Blocks until the thread has either listened or failed.
  std::string failure = started_future.get();
  if (!failure.empty()) {
    // On failure the thread has already returned, so the join is immediate and the loop and
    // context are released here.
    impl->thread.join();
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    impl->loop = nullptr;
    impl->context = nullptr;
    return fail(failure);
  }
  return std::unique_ptr<FileEndpoint>(new FileEndpoint(std::move(impl)));
}

FileEndpoint::~FileEndpoint() {
  // Nothing to stop when no context was ever made.
  if (!impl_ || !impl_->context) return;
  // The quit runs on the server thread inside its own context, so g_main_loop_run returns there
  // and the thread can be joined.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::string FileEndpoint::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + impl_->secret + "/";
}

std::uint16_t FileEndpoint::port() const { return impl_->port; }

const fs::path& FileEndpoint::scope() const { return impl_->scope; }

std::optional<std::string> FileEndpoint::url_for(const fs::path& file) const {
  // A relative path is taken below the given scope and normalised lexically, with no filesystem
  // access.
  const fs::path full = (file.is_absolute() ? file : impl_->scope / file).lexically_normal();
  // Tries the scope as given, then its canonical form, so a path written either way maps. The
  // first base that contains the path wins.
  for (const fs::path* base : {&impl_->scope, &impl_->scope_canonical}) {
    const fs::path rel = full.lexically_relative(*base);
    // The scope itself yields "." and a path outside yields a leading "..": neither names a file
    // below the scope.
    if (rel.empty() || rel == "." || *rel.begin() == "..") continue;
    std::string url = base_url();
    bool first = true;
    for (const fs::path& part : rel) {
      // Such a part would be refused by handle anyway, so no URL is made for it.
      if (part.empty() || part == "." || part == "..") return std::nullopt;
      if (!first) url.push_back('/');
      // With scope /home/u/cache, "Music/a b.mp3" gives base_url() + "Music/a%20b.mp3".
      url += encode_segment(part.native());
      first = false;
    }
    return url;
  }
  return std::nullopt;
}

}  // namespace shell
