#include "net/http_client.h"

#include <curl/curl.h>
#include <pthread.h>

#include <array>
#include <charconv>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/ascii_text.h"
#include "common/user_agents.h"
#include "net/content_decoding.h"

namespace nuvra::net {
namespace {

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Reads one Content-Length value ("42", or a list "42, 42") into `length`;
// false when it is not a number, or when it disagrees with a length already
// read for the same response.
bool take_content_length(std::string_view value, std::optional<std::uint64_t>& length) {
  for (;;) {
    const auto comma = value.find(',');
    const auto token = ascii::trim_http_space(value.substr(0, comma));
    std::uint64_t number = 0;
    const char* end = token.data() + token.size();
    const auto parsed = std::from_chars(token.data(), end, number);
    if (token.empty() || parsed.ec != std::errc() || parsed.ptr != end) return false;
    if (length && *length != number) return false;
    length = number;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// Runs a handler; an exception becomes its error text, so that it never
// unwinds through curl.
template <typename Fn>
std::optional<std::string> guarded_call(Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
}

// What one request gathers while curl runs it.
struct Exchange {
  CURL* easy = nullptr;
  const GetHandlers* handlers = nullptr;
  long follow_redirects = 0;
  // Header block of the response being read.
  long block_status = 0;
  bool block_has_location = false;
  std::optional<std::uint64_t> block_length;
  bool block_chunked = false;
  // A transfer coding other than chunked was named.
  bool block_transfer_coded = false;
  std::vector<std::string> block_codings;
  std::optional<std::string> block_content_type;
  bool head_delivered = false;
  std::optional<std::string> handler_error;
  // A response this layer refuses on its own: framing it cannot trust, or an
  // encoded body it cannot decode or that does not decode whole.
  std::optional<std::string> protocol_error;
  // Decodes the final response's body when it comes encoded.
  std::unique_ptr<ContentDecoder> decoder;
  // Body bytes of the final response as they came, before any decoding.
  std::uint64_t raw_body_bytes = 0;
  // Silence limit and the time of the last byte from the server.
  std::chrono::milliseconds stall_timeout{0};
  std::chrono::steady_clock::time_point last_byte_at = std::chrono::steady_clock::now();
  bool stalled = false;

  long final_status() const {
    long status = block_status;
    if (status == 0) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // 1xx, 204 and 304 answers have no body at all.
  static bool bodiless(long status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

  ResponseHead head_from_curl() const {
    ResponseHead head;
    head.status = final_status();
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      head.content_length = static_cast<std::uint64_t>(length);
    head.encoded = !block_codings.empty();
    // Only a declared length or the last chunk marks where a body ends,
    // whatever version the status line names. Over HTTP/2 a reset with
    // NO_ERROR ends a stream as quietly as END_STREAM does and curl reports
    // both alike, so a stream without a length is no better than a body
    // that ends with its connection.
    head.end_known = bodiless(head.status) || block_length.has_value() || block_chunked;
    head.content_type = block_content_type;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.effective_url = url;
    return head;
  }

  // False stops the transfer.
  bool deliver_head() {
    head_delivered = true;
    // No TE header is sent, so chunked is the only transfer coding a server
    // may use. curl takes the chunks off any other and would hand on the
    // coded bytes as the body, which nothing here could tell from the body.
    if (block_transfer_coded && !bodiless(final_status())) {
      protocol_error = curl_easy_strerror(CURLE_BAD_CONTENT_ENCODING);
      return false;
    }
    if (handlers->on_head) {
      handler_error = guarded_call([&] { return handlers->on_head(head_from_curl()); });
      if (handler_error) return false;
    }
    if (!block_codings.empty() && !bodiless(final_status())) {
      auto made = ContentDecoder::for_codings(block_codings);
      if (!made) {
        protocol_error = curl_easy_strerror(CURLE_BAD_CONTENT_ENCODING);
        return false;
      }
      decoder = std::move(*made);
    }
    return true;
  }

  // Hands decoded bytes to the body handler; false stops the transfer.
  bool deliver_body(std::span<const char> piece) {
    if (piece.empty() || !handlers->on_body) return true;
    handler_error = guarded_call([&] { return handlers->on_body(piece); });
    return !handler_error;
  }

  // Once curl has the whole body as framed: what proves it whole, or the
  // reason it is not.
  std::optional<std::string> check_body_end() const {
    if (bodiless(final_status())) return std::nullopt;
    // curl holds a body to its declared length; counted here as well, so
    // that no way of ending a stream early can pass for its end.
    if (block_length && !block_chunked && raw_body_bytes != *block_length)
      return std::string(curl_easy_strerror(CURLE_PARTIAL_FILE));
    // An encoded body is whole only where its decoding has reached the
    // stream's own end. No bytes at all is an empty body, not a cut one.
    if (decoder && raw_body_bytes > 0 && !decoder->complete())
      return std::string(curl_easy_strerror(CURLE_PARTIAL_FILE));
    return std::nullopt;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  ex->last_byte_at = std::chrono::steady_clock::now();
  std::string_view line(data, bytes);
  if (ascii::starts_with_ignoring_case(line, "HTTP/")) {
    // A new response begins (interim, redirect or final): forget the last one.
    ex->block_status = 0;
    ex->block_has_location = false;
    ex->block_length.reset();
    ex->block_chunked = false;
    ex->block_transfer_coded = false;
    ex->block_codings.clear();
    ex->block_content_type.reset();
    auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      long status = 0;
      bool digits = true;
      for (size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) digits = false;
        status = status * 10 + (line[i] - '0');
      }
      if (digits) ex->block_status = status;
    }
    return bytes;
  }
  if (line == "\r\n" || line == "\n") {
    const long status = ex->block_status;
    const bool interim = status >= 100 && status < 200;
    const bool followed = ex->follow_redirects > 0 && status >= 300 && status < 400 && status != 304 &&
                          ex->block_has_location;
    if (interim || followed || ex->head_delivered) return bytes;
    return ex->deliver_head() ? bytes : 0;
  }
  if (ascii::starts_with_ignoring_case(line, "Location:")) {
    ex->block_has_location = true;
  } else if (ascii::starts_with_ignoring_case(line, "Content-Length:")) {
    // Two lengths that differ leave the body's end unknowable, and curl
    // would quietly take the last: the response is refused whole.
    if (!take_content_length(line.substr(std::strlen("Content-Length:")), ex->block_length)) {
      ex->protocol_error = curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY);
      return 0;
    }
  } else if (ascii::starts_with_ignoring_case(line, "Transfer-Encoding:")) {
    for (const auto& coding : content_codings(line.substr(std::strlen("Transfer-Encoding:")))) {
      if (coding == "chunked") ex->block_chunked = true;
      else ex->block_transfer_coded = true;
    }
  } else if (ascii::starts_with_ignoring_case(line, "Content-Encoding:")) {
    for (auto& coding : content_codings(line.substr(std::strlen("Content-Encoding:"))))
      ex->block_codings.push_back(std::move(coding));
  } else if (ascii::starts_with_ignoring_case(line, "Content-Type:")) {
    if (!ex->block_content_type)
      ex->block_content_type = std::string(ascii::trim_http_space(line.substr(std::strlen("Content-Type:"))));
  }
  return bytes;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  ex->last_byte_at = std::chrono::steady_clock::now();
  if (!ex->head_delivered && !ex->deliver_head()) return 0;
  ex->raw_body_bytes += bytes;
  const std::span<const char> piece(data, bytes);
  if (!ex->decoder) return ex->deliver_body(piece) ? bytes : 0;
  switch (ex->decoder->feed(piece, [ex](std::span<const char> decoded) { return ex->deliver_body(decoded); })) {
    case ContentDecoder::Fed::ok: return bytes;
    case ContentDecoder::Fed::sink_stopped: return 0;
    case ContentDecoder::Fed::bad_data: break;
  }
  ex->protocol_error = curl_easy_strerror(CURLE_BAD_CONTENT_ENCODING);
  return 0;
}

// curl calls this about once a second while a transfer waits, and more often
// while bytes flow; non-zero ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Until the request can be sent, the connection is being made: that is the
  // connect time-out's business.
  curl_off_t ready = 0;
  if (curl_easy_getinfo(ex->easy, CURLINFO_PRETRANSFER_TIME_T, &ready) == CURLE_OK && ready == 0) {
    ex->last_byte_at = now;
    return 0;
  }
  if (now - ex->last_byte_at <= ex->stall_timeout) return 0;
  ex->stalled = true;
  return 1;
}

}  // namespace

// One request from start_get to its end; owned by the transfer thread once
// handed over.
struct Transfer {
  Easy easy;
  Slist connect_to;
  Slist request_headers;
  GetHandlers handlers;
  GetDone done;
  Exchange ex;

  std::optional<std::string> result(CURLcode rc) {
    if (ex.handler_error) return std::move(ex.handler_error);
    if (ex.protocol_error) return std::move(ex.protocol_error);
    if (ex.stalled) return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    if (!ex.head_delivered && !ex.deliver_head()) {
      if (ex.handler_error) return std::move(ex.handler_error);
      return std::move(ex.protocol_error);
    }
    return ex.check_body_end();
  }
};

namespace {

// Hands a request its end; a `done` that throws loses only its own answer.
void end_transfer(Transfer& t, std::optional<std::string> error) {
  if (!t.done) return;
  try {
    t.done(std::move(error));
  } catch (...) {
  }
}

}  // namespace

// State shared by all requests of one client: TLS sessions and DNS answers
// (through a curl share handle), and the transfer thread with its multi
// handle, whose connection cache keeps connections open for the next request.
struct HttpClient::Shared : std::enable_shared_from_this<HttpClient::Shared> {
  HttpClientOptions options;
  CURLSH* share = nullptr;
  CURLM* multi = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;  // under mutex
  bool stopping = false;                            // under mutex
  std::thread thread;                               // started by the first request, under mutex

  ~Shared() {
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<size_t>(data)).unlock();
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard guard(mutex);
      if (!stopping) {
        incoming.push_back(std::move(transfer));
        if (!thread.joinable()) {
          thread = std::thread([self = shared_from_this()] { self->run(); });
        }
      }
    }
    if (transfer) {
      end_transfer(*transfer, std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
      return;
    }
    curl_multi_wakeup(multi);
  }

  // Called by the client's destructor: ends every request and the thread.
  void stop() {
    std::thread ending;
    {
      std::lock_guard guard(mutex);
      stopping = true;
      ending = std::move(thread);
    }
    curl_multi_wakeup(multi);
    if (!ending.joinable()) return;
    // A client dropped by one of its own handlers cannot wait for the
    // thread it runs on; the thread holds what it needs and ends by itself.
    if (ending.get_id() == std::this_thread::get_id()) ending.detach();
    else ending.join();
  }

  void run() {
    pthread_setname_np(pthread_self(), "nuvra-http");
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> added;
      bool stop_now = false;
      {
        std::lock_guard guard(mutex);
        added.swap(incoming);
        stop_now = stopping;
      }
      for (auto& t : added) {
        if (stop_now) {
          end_transfer(*t, std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
          continue;
        }
        t->ex.last_byte_at = std::chrono::steady_clock::now();
        if (const CURLMcode mc = curl_multi_add_handle(multi, t->easy.get()); mc != CURLM_OK) {
          end_transfer(*t, std::string(curl_multi_strerror(mc)));
          continue;
        }
        CURL* key = t->easy.get();
        running.emplace(key, std::move(t));
      }
      if (stop_now) break;

      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running.find(message->easy_handle);
        if (found == running.end()) continue;
        std::unique_ptr<Transfer> t = std::move(found->second);
        running.erase(found);
        const CURLcode rc = message->data.result;
        curl_multi_remove_handle(multi, t->easy.get());
        end_transfer(*t, t->result(rc));
      }
      // Wakes for network activity, a new request, a stop, or curl's own
      // timers; while requests run, at least once a second, so that silence
      // limits are checked. An idle client sleeps until asked.
      curl_multi_poll(multi, nullptr, 0, running.empty() ? 3600 * 1000 : 1000, nullptr);
    }
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      end_transfer(*t, std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    }
  }
};

HttpClientOptions stream_client_options(std::string_view desktop_word, std::string trust_pem) {
  HttpClientOptions o;
  o.user_agent = stream_user_agent(desktop_word);
  o.max_redirects = 8;
  o.connect_timeout = std::chrono::seconds(15);
  o.total_timeout = std::chrono::milliseconds(0);
  o.stall_timeout = std::chrono::seconds(60);
  o.slow_floor = 1024;
  o.slow_window = std::chrono::seconds(60);
  o.trust_pem = std::move(trust_pem);
  return o;
}

static HttpClientOptions updater_options(std::chrono::milliseconds total, std::string trust_pem) {
  HttpClientOptions o;
  o.user_agent = updater_user_agent();
  o.max_redirects = 10;
  // A server that takes the connection and never answers the handshake is
  // given up on as the stream client does, not after curl's five minutes.
  o.connect_timeout = std::chrono::seconds(15);
  o.total_timeout = total;
  o.trust_pem = std::move(trust_pem);
  return o;
}

HttpClientOptions manifest_client_options(std::string trust_pem) {
  return updater_options(std::chrono::seconds(12), std::move(trust_pem));
}

HttpClientOptions installer_client_options(std::string trust_pem) {
  HttpClientOptions o = updater_options(std::chrono::seconds(600), std::move(trust_pem));
  // Ten minutes is the most the whole download may take; a server that stops
  // sending, or sends next to nothing, is not waited for that long.
  o.stall_timeout = std::chrono::seconds(60);
  o.slow_floor = 1024;
  o.slow_window = std::chrono::seconds(60);
  return o;
}

HttpClient::HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

HttpClient::~HttpClient() { shared_->stop(); }

const HttpClientOptions& HttpClient::options() const { return shared_->options; }

HttpClientBuild HttpClient::build(HttpClientOptions options) {
  ensure_curl_global();
  if (options.trust_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return {nullptr, "no trusted certificates"};
  if (options.max_redirects < 0) return {nullptr, "invalid redirect limit"};
  if (options.slow_floor < 0 || options.slow_window.count() < 0) return {nullptr, "invalid slow-transfer floor"};
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->share = curl_share_init();
  shared->multi = curl_multi_init();
  if (!shared->share || !shared->multi) return {nullptr, "out of memory"};
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (auto rc = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
      return {nullptr, curl_share_strerror(rc)};
  }
  // Try the settings once so that a client that cannot work fails here, at
  // build time, rather than on its first request.
  Easy probe(curl_easy_init());
  if (!probe) return {nullptr, "out of memory"};
  for (auto opt : {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR}) {
    if (auto rc = curl_easy_setopt(probe.get(), opt, "https"); rc != CURLE_OK) return {nullptr, curl_easy_strerror(rc)};
  }
  if (auto rc = curl_easy_setopt(probe.get(), CURLOPT_HTTP_CONTENT_DECODING, 0L); rc != CURLE_OK)
    return {nullptr, curl_easy_strerror(rc)};
  const std::string& pem = shared->options.trust_pem;
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  if (auto rc = curl_easy_setopt(probe.get(), CURLOPT_CAINFO_BLOB, &blob); rc != CURLE_OK)
    return {nullptr, curl_easy_strerror(rc)};
  return {SharedHttpClient(new HttpClient(std::move(shared))), {}};
}

std::optional<std::string> HttpClient::get(std::string_view url, const GetHandlers& handlers) const {
  std::promise<std::optional<std::string>> answer;
  auto result = answer.get_future();
  start_get(url, handlers, [&answer](std::optional<std::string> error) { answer.set_value(std::move(error)); });
  return result.get();
}

void HttpClient::start_get(std::string_view url, GetHandlers handlers, GetDone done) const {
  const HttpClientOptions& options = shared_->options;
  auto t = std::make_unique<Transfer>();
  t->handlers = std::move(handlers);
  t->done = std::move(done);
  const auto fail_now = [&](CURLcode rc) { end_transfer(*t, std::string(curl_easy_strerror(rc))); };
  t->easy.reset(curl_easy_init());
  if (!t->easy) return fail_now(CURLE_OUT_OF_MEMORY);
  CURL* h = t->easy.get();

  Exchange& ex = t->ex;
  ex.easy = h;
  ex.handlers = &t->handlers;
  ex.follow_redirects = options.max_redirects;
  ex.stall_timeout = options.stall_timeout;

  for (const auto& route : options.connect_to) {
    curl_slist* next = curl_slist_append(t->connect_to.get(), route.c_str());
    if (!next) return fail_now(CURLE_OUT_OF_MEMORY);
    (void)t->connect_to.release();
    t->connect_to.reset(next);
  }

  t->request_headers.reset(curl_slist_append(nullptr, "Accept-Encoding: identity"));
  if (!t->request_headers) return fail_now(CURLE_OUT_OF_MEMORY);

  const std::string url_text(url);
  // The options live in the shared state, which outlives every transfer.
  curl_blob trust{const_cast<char*>(options.trust_pem.data()), options.trust_pem.size(), CURL_BLOB_NOCOPY};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, options.max_redirects);
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the trust handed in counts: no default CA file or folder.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &trust);
  // An empty proxy turns off the proxy variables of the environment.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_SHARE, shared_->share);
  // Asks for the body itself. An encoded one that comes anyway reaches this
  // layer as it came and is decoded here (see content_decoding.h).
  set(CURLOPT_HTTPHEADER, t->request_headers.get());
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Bigger pieces mean fewer writes to disk for long streams.
  set(CURLOPT_BUFFERSIZE, 128L * 1024);
  if (options.connect_timeout.count() > 0)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // The silence limit restarts with every byte; the floor catches a server
  // that keeps a transfer alive with a byte now and then.
  if (options.slow_window.count() > 0 && options.slow_floor > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, options.slow_floor);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.slow_window.count()));
  }
  if (t->connect_to) set(CURLOPT_CONNECT_TO, t->connect_to.get());
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &ex);
  set(CURLOPT_WRITEFUNCTION, &on_body_piece);
  set(CURLOPT_WRITEDATA, &ex);
  if (options.stall_timeout.count() > 0) {
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &ex);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (rc != CURLE_OK) return fail_now(rc);
  shared_->submit(std::move(t));
}

std::string http_status_error_text(long status) {
  static constexpr std::pair<long, std::string_view> reasons[] = {
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {511, "Network Authentication Required"},
  };
  std::string text = "HTTP status " + std::to_string(status);
  for (const auto& [code, reason] : reasons) {
    if (code == status) {
      text += ' ';
      text += reason;
      break;
    }
  }
  return text;
}

}  // namespace nuvra::net
