#pragma once
// The program's one HTTP layer over libcurl, shared by the audio cache and the
// updater.
//
// Profiles: build the options with stream_client_options (the shared client
// of the audio cache), manifest_client_options or installer_client_options
// (the updater builds one client per request), then HttpClient::build.
//
// Trust is the PEM text in the options and nothing else: curl's default CA
// file and folder are switched off, verification is always on, redirects may
// only go to https, and no proxy, trust or host is ever taken from the
// environment. `connect_to` re-routes connections (curl's CONNECT_TO
// syntax "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT") so that tests and the
// test executable reach loopback servers while URLs, SNI and Host stay as in
// production; the shipped client leaves it empty.
//
// A client is built once and shared across threads (copy the shared_ptr).
// One thread of its own drives all of its requests at once through curl's
// multi interface, so a stalled request holds no thread and delays no other:
// start_get hands a request to that thread and returns, get waits for the
// answer. Idle connections, TLS sessions and DNS answers are reused between
// the requests of one client.
//
// Every client asks for the body itself ("Accept-Encoding: identity") and
// decodes an encoded one that comes all the same (gzip, deflate, br, zstd)
// itself, not through curl: a request succeeds only when every coding's
// stream has reached its own end, so a compressed stream cut short inside
// whole framing fails. An encoding it cannot decode fails the request too.
// The handlers only ever see decoded bytes.
//
// Framing is checked as well: a response whose Content-Length headers
// disagree, or that names a transfer coding other than chunked (none is
// asked for), is refused before its head reaches the handlers, and a body
// whose declared length is not met fails, however its stream or connection
// ended.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::net {

struct HttpClientOptions {
  std::string user_agent;
  // Redirects followed before the request fails; 0 follows none.
  long max_redirects = 10;
  // Time to establish the connection, TLS handshake included. Zero: curl's
  // own default.
  std::chrono::milliseconds connect_timeout{0};
  // Time for the whole exchange, from connecting to the last body byte.
  // Zero: no limit (a slow transfer is never cut off).
  std::chrono::milliseconds total_timeout{0};
  // Longest wait for the next byte from the server (response head or body);
  // a longer silence ends the request with curl's time-out text. Zero: a
  // silent server is waited for as long as the other limits allow.
  std::chrono::milliseconds stall_timeout{0};
  // A transfer that moves fewer than `slow_floor` bytes a second for a whole
  // `slow_window` ends as a stall does ("Timeout was reached"), however
  // steadily its bytes trickle in. Zero window: no floor.
  long slow_floor = 0;
  std::chrono::seconds slow_window{0};
  // PEM certificates the server chain must lead to. Must not be empty.
  std::string trust_pem;
  // curl CONNECT_TO entries; empty in the shipped program.
  std::vector<std::string> connect_to;
};

// The audio cache's shared client: user agent "NUVRA-Music-<desktop_word>/1.0
// Windows", at most 8 redirects, 15 s to connect, no overall time-out, but
// 60 s without a byte from the server, or 60 s below 1 KiB/s, ends a request.
HttpClientOptions stream_client_options(std::string_view desktop_word, std::string trust_pem);
// The updater's clients: user agent "NUVRA Music/<this build's version>", at most 10
// redirects, 15 s to connect, 12 s (manifest) or 600 s (installer) for the
// whole exchange; the installer's download also ends after 60 s of silence
// or 60 s below 1 KiB/s.
HttpClientOptions manifest_client_options(std::string trust_pem);
HttpClientOptions installer_client_options(std::string trust_pem);

// The head of the final response (never of a redirect or an interim 1xx).
struct ResponseHead {
  long status = 0;
  // Content-Length as the server declared it, when it did. For an encoded
  // body it counts the encoded bytes, not those the handlers get.
  std::optional<std::uint64_t> content_length;
  // The body carries a Content-Encoding other than identity.
  bool encoded = false;
  // The server marks where the body ends: a declared length, the last chunk
  // of a chunked body, or no body at all. False for a body that ends only
  // with its connection: such an end, even a clean TLS close, cannot be told
  // from a body cut short upstream. False as well for an HTTP/2 body without
  // a declared length, whatever the status line says: curl reports a stream
  // reset with NO_ERROR half-way exactly as it reports END_STREAM.
  bool end_known = true;
  // The raw bytes of the first Content-Type header of the final response,
  // surrounding white space removed; none when the response has none.
  std::optional<std::string> content_type;
  // The URL that answered (after redirects).
  std::string effective_url;
};

// Callbacks of a streamed GET. Either may stop the exchange by returning an
// error text, which then becomes the request's result verbatim.
struct GetHandlers {
  // Called once, when the final response's headers have all arrived, before
  // any body byte, also when the body turns out to be empty.
  std::function<std::optional<std::string>(const ResponseHead&)> on_head;
  // Called for every piece of the body in arrival order; the body is never
  // gathered in memory by this layer.
  std::function<std::optional<std::string>(std::span<const char>)> on_body;
};

// The end of a request: none when the whole body was delivered and no
// handler objected, else the error text (see HttpClient::get).
using GetDone = std::function<void(std::optional<std::string> error)>;

class HttpClient;
using SharedHttpClient = std::shared_ptr<const HttpClient>;

// Result of HttpClient::build: a client, or the reason it could not be built.
struct HttpClientBuild {
  SharedHttpClient client;  // null on failure
  std::string error;
};

class HttpClient {
 public:
  static HttpClientBuild build(HttpClientOptions options);

  // A GET for `url` (an absolute https URL). Answers std::nullopt when the
  // whole body was delivered and no handler objected, else the error text:
  // a handler's own text, or curl's stable description of the transport
  // failure (curl_easy_strerror: "Timeout was reached", "Number of redirects
  // hit maximum amount", "SSL peer certificate or SSH remote key was not OK";
  // a stall past stall_timeout also answers "Timeout was reached"). This
  // layer's own refusals use the same texts: "Weird server reply" for
  // Content-Length headers that disagree, "Transferred a partial file" for a
  // declared length not met or an encoded stream that stops before its end,
  // "Unrecognized or bad HTTP Content or Transfer-Encoding" for a content
  // coding it does not know or data that is not of it, and for any transfer
  // coding but chunked.
  // A fall below the slow-transfer floor answers "Timeout was reached" too.
  // Any status is handed to on_head; judging it is the caller's business.
  // Blocks the calling thread; never call it from a handler.
  std::optional<std::string> get(std::string_view url, const GetHandlers& handlers) const;

  // The same request without waiting: the handlers, then `done` (exactly
  // once, last), run on the client's transfer thread and must not block
  // there for long, as every other request of the client waits meanwhile.
  // A request that cannot even start calls `done` on the calling thread.
  // Destroying the client ends its running requests, each with an error.
  void start_get(std::string_view url, GetHandlers handlers, GetDone done) const;

  const HttpClientOptions& options() const;

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> shared);
  // Shared with the transfer thread, which may outlive the client by the
  // moment it takes to end.
  std::shared_ptr<Shared> shared_;
};

// Readable text for a status that a caller refuses, e.g. "HTTP status 404 Not
// Found" (reason phrase from the standard table; "HTTP status 599" without one).
std::string http_status_error_text(long status);

}  // namespace nuvra::net
