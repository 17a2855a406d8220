#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/ascii_text.h"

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

// ---- TLS close_notify ---------------------------------------------------
// curl ends a body that is delimited by the connection's end as soon as the
// connection closes, with or without the server's close_notify, and tells no
// one which it was. The TLS layer's message callback sees the alert itself;
// each connection carries, in an ex_data slot, the flag of the request that
// reads from it now (shared, so that neither side outlives the other's memory).

using CloseNotifyFlag = std::shared_ptr<std::atomic<bool>>;

void free_close_notify_flag(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<CloseNotifyFlag*>(ptr);
}

int close_notify_slot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_close_notify_flag);
  return slot;
}

void on_tls_message(int write_p, int, int content_type, const void* buf, size_t len, SSL* ssl, void*) {
  if (write_p || content_type != SSL3_RT_ALERT || len < 2) return;
  if (static_cast<const unsigned char*>(buf)[1] != SSL_AD_CLOSE_NOTIFY) return;
  if (auto* flag = static_cast<CloseNotifyFlag*>(SSL_get_ex_data(ssl, close_notify_slot()))) (*flag)->store(true);
}

// curl makes a TLS context for every new connection and hands it here first.
CURLcode on_new_tls_context(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(ssl_ctx), &on_tls_message);
  return CURLE_OK;
}

std::string_view trim_http_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// What one request gathers while curl runs it.
struct Exchange {
  CURL* easy = nullptr;
  const GetHandlers* handlers = nullptr;
  long follow_redirects = 0;
  // Header block of the response being read.
  long block_status = 0;
  bool block_http1 = false;
  bool block_has_location = false;
  bool block_has_length = false;
  bool block_chunked = false;
  std::optional<std::string> block_content_type;
  bool head_delivered = false;
  std::optional<std::string> handler_error;
  // The final response's body ends only with its connection.
  bool ends_with_connection = false;
  // Set when the connection of the final response brought close_notify.
  CloseNotifyFlag close_notify = std::make_shared<std::atomic<bool>>(false);
  bool close_notify_watched = false;
  // Silence limit and the time of the last byte from the server.
  std::chrono::milliseconds stall_timeout{0};
  std::chrono::steady_clock::time_point last_byte_at = std::chrono::steady_clock::now();
  bool stalled = false;

  ResponseHead head_from_curl() const {
    ResponseHead head;
    head.status = block_status;
    if (head.status == 0) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      head.content_length = static_cast<std::uint64_t>(length);
    head.content_type = block_content_type;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.effective_url = url;
    return head;
  }

  // Hands the connection of the final response this request's flag.
  void watch_close_notify() {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
      return;
    auto* ssl = static_cast<SSL*>(info->internals);
    auto* holder = new CloseNotifyFlag(close_notify);
    auto* earlier = static_cast<CloseNotifyFlag*>(SSL_get_ex_data(ssl, close_notify_slot()));
    if (SSL_set_ex_data(ssl, close_notify_slot(), holder) != 1) {
      delete holder;
      return;
    }
    delete earlier;
    close_notify_watched = true;
  }

  // False stops the transfer.
  bool deliver_head() {
    head_delivered = true;
    // 1xx, 204 and 304 answers have no body at all.
    const bool bodiless = (block_status >= 100 && block_status < 200) || block_status == 204 || block_status == 304;
    ends_with_connection = block_http1 && !block_has_length && !block_chunked && !bodiless;
    if (ends_with_connection) watch_close_notify();
    if (!handlers->on_head) return true;
    handler_error = handlers->on_head(head_from_curl());
    return !handler_error;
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
    ex->block_http1 = ascii::starts_with_ignoring_case(line, "HTTP/1.");
    ex->block_has_location = false;
    ex->block_has_length = false;
    ex->block_chunked = false;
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
    ex->block_has_length = true;
  } else if (ascii::starts_with_ignoring_case(line, "Transfer-Encoding:")) {
    if (ascii::lower(line).find("chunked") != std::string::npos) ex->block_chunked = true;
  } else if (ascii::starts_with_ignoring_case(line, "Content-Type:")) {
    if (!ex->block_content_type)
      ex->block_content_type = std::string(trim_http_space(line.substr(std::strlen("Content-Type:"))));
  }
  return bytes;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  ex->last_byte_at = std::chrono::steady_clock::now();
  if (!ex->head_delivered && !ex->deliver_head()) return 0;
  if (bytes == 0 || !ex->handlers->on_body) return bytes;
  ex->handler_error = ex->handlers->on_body(std::span<const char>(data, bytes));
  return ex->handler_error ? 0 : bytes;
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

// State shared by all requests of one client: TLS sessions and DNS answers
// (through a curl share handle) and idle easy handles, whose connection
// caches keep connections open for the next request.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<Easy> idle;
  static constexpr size_t kMaxIdle = 8;

  ~Shared() {
    idle.clear();
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<size_t>(data)).unlock();
  }

  Easy take() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        Easy easy = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(easy.get());
        return easy;
      }
    }
    return Easy(curl_easy_init());
  }

  void give_back(Easy easy) {
    std::lock_guard guard(idle_mutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(easy));
  }
};

HttpClientOptions stream_client_options(std::string_view shell_word, std::string trust_pem) {
  HttpClientOptions o;
  o.user_agent = "NUVRA-Music-" + std::string(shell_word) + "/1.0 Windows";
  o.max_redirects = 8;
  o.connect_timeout = std::chrono::seconds(15);
  o.total_timeout = std::chrono::milliseconds(0);
  o.stall_timeout = std::chrono::seconds(60);
  o.trust_pem = std::move(trust_pem);
  return o;
}

static HttpClientOptions updater_options(std::chrono::milliseconds total, std::string trust_pem) {
  HttpClientOptions o;
  o.user_agent = "NUVRA Music/" NUVRA_VERSION;
  o.max_redirects = 10;
  o.total_timeout = total;
  o.trust_pem = std::move(trust_pem);
  return o;
}

HttpClientOptions manifest_client_options(std::string trust_pem) {
  return updater_options(std::chrono::seconds(12), std::move(trust_pem));
}

HttpClientOptions installer_client_options(std::string trust_pem) {
  return updater_options(std::chrono::seconds(600), std::move(trust_pem));
}

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

HttpClientBuild HttpClient::build(HttpClientOptions options) {
  ensure_curl_global();
  if (options.trust_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return {nullptr, "no trusted certificates"};
  if (options.max_redirects < 0) return {nullptr, "invalid redirect limit"};
  if (close_notify_slot() < 0) return {nullptr, "out of memory"};
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return {nullptr, "out of memory"};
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
    if (auto rc = curl_easy_setopt(probe.get(), opt, "https"); rc != CURLE_OK)
      return {nullptr, curl_easy_strerror(rc)};
  }
  curl_blob blob{options.trust_pem.data(), options.trust_pem.size(), CURL_BLOB_COPY};
  if (auto rc = curl_easy_setopt(probe.get(), CURLOPT_CAINFO_BLOB, &blob); rc != CURLE_OK)
    return {nullptr, curl_easy_strerror(rc)};
  shared->give_back(std::move(probe));
  return {SharedHttpClient(new HttpClient(std::move(options), std::move(shared))), {}};
}

std::optional<std::string> HttpClient::get(std::string_view url, const GetHandlers& handlers) const {
  Easy easy = shared_->take();
  if (!easy) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  CURL* h = easy.get();

  Exchange ex;
  ex.easy = h;
  ex.handlers = &handlers;
  ex.follow_redirects = options_.max_redirects;
  ex.stall_timeout = options_.stall_timeout;

  Slist connect_to;
  for (const auto& route : options_.connect_to) {
    curl_slist* next = curl_slist_append(connect_to.get(), route.c_str());
    if (!next) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    connect_to.release();
    connect_to.reset(next);
  }

  const std::string url_text(url);
  curl_blob trust{const_cast<char*>(options_.trust_pem.data()), options_.trust_pem.size(),
                  CURL_BLOB_NOCOPY};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, options_.max_redirects > 0 ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, options_.max_redirects);
  set(CURLOPT_USERAGENT, options_.user_agent.c_str());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the trust handed in counts: no default CA file or folder.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &trust);
  // An empty proxy turns off the proxy variables of the environment.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_SHARE, shared_->share);
  // Bigger pieces mean fewer writes to disk for long streams.
  set(CURLOPT_BUFFERSIZE, 128L * 1024);
  if (options_.connect_timeout.count() > 0)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (options_.total_timeout.count() > 0)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  if (connect_to) set(CURLOPT_CONNECT_TO, connect_to.get());
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &ex);
  set(CURLOPT_WRITEFUNCTION, &on_body_piece);
  set(CURLOPT_WRITEDATA, &ex);
  if (options_.stall_timeout.count() > 0) {
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &ex);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
  // A TLS library without the hook leaves every such body unconfirmed.
  (void)curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_new_tls_context);

  ex.last_byte_at = std::chrono::steady_clock::now();
  rc = curl_easy_perform(h);

  // The easy handle must not keep pointers into this frame.
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(nullptr));
  std::optional<std::string> result;
  if (ex.handler_error) {
    result = std::move(ex.handler_error);
  } else if (ex.stalled) {
    result = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  } else if (rc != CURLE_OK) {
    result = std::string(curl_easy_strerror(rc));
  } else if (!ex.head_delivered && !ex.deliver_head()) {
    result = std::move(ex.handler_error);
  } else if (ex.ends_with_connection && !(ex.close_notify_watched && ex.close_notify->load()) &&
             handlers.on_unconfirmed_end) {
    result = handlers.on_unconfirmed_end();
  }
  shared_->give_back(std::move(easy));
  return result;
}

std::string http_status_error_text(long status) {
  static constexpr std::pair<long, std::string_view> reasons[] = {
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {511, "Network Authentication Required"},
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
