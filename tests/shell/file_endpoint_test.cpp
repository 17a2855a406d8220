// The loopback cached-file endpoint, driven by a real HTTP client.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shell/file_endpoint.h"

namespace fs = std::filesystem;

namespace {

// Reply holds one request's outcome: the status as curl reports it, the headers filled by
// collect_header (a repeated header name keeps only its last value), and the body filled by
// collect_body.
struct Reply {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Request: method picks the curl options in fetch. The headers are raw "Name: value" lines sent as
// written, so a Host or Range given here takes the place of curl's own.
struct Request {
  std::string method = "GET";
  std::vector<std::string> headers;
};

// collect_body is the curl write callback. It appends each chunk to the std::string passed as
// WRITEDATA and returns the full chunk length; any other return value makes curl abort the
// transfer, which is what stop_after_first_chunk relies on.
std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// collect_header is called once for every header line, including the status line and the blank
// line that ends the headers. Those two have no colon and are skipped. Names are lower-cased so
// that lookups such as "content-type" match whatever casing the server sends.
std::size_t collect_header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The value is everything after the first colon, with leading spaces and trailing CR/LF
    // removed. For example, "Content-Length: 1000\r\n" is stored as "content-length" → "1000".
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  // Skipped lines also report their full length, because a shorter count would make curl fail the
  // transfer.
  return size * n;
}

// fetch makes one blocking request on a fresh easy handle. A transport failure only records a
// non-fatal expectation, and the reply is still returned; its status is whatever curl reports,
// which is 0 when no response arrived.
Reply fetch(const std::string& url, const Request& req = {}) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Send the path exactly as written: no client-side removal of dot segments.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // "*" turns off any proxy taken from the environment, so the request goes straight to the
  // loopback endpoint.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // A hanging endpoint fails the case after 20 seconds instead of blocking the whole run.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // HEAD uses NOBODY so curl does not wait for a body. POST sends a small form body. Any other
  // non-GET name, such as PUT, DELETE or OPTIONS, is sent as a custom verb.
  if (req.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x=1");
  } else if (req.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // With no headers the list stays null, and passing null leaves curl with no custom headers.
  curl_slist* list = nullptr;
  for (const std::string& h : req.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  const CURLcode rc = curl_easy_perform(curl);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " for " << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The list is freed only after the transfer, because curl reads it while performing.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// Binary mode writes the bytes as given, including NUL and non-ASCII bytes. An empty string makes
// a zero-length file.
void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// pattern returns deterministic bytes from mt19937 with the given seed. Each draw is truncated to
// a char, so any byte value can occur, and the two seeds give the small and big files different
// contents.
std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// One temporary tree and one endpoint are created once for the whole suite and shared by every
// TEST_F below.
class FileEndpointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps concurrent runs apart. remove_all clears anything left by an earlier
    // process that had the same id.
    root_ = fs::temp_directory_path() / ("nuvra-file-endpoint-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // The scope is root/data/audio-cache. root/data/session.txt sits just above it, and
    // root/outside sits beside data. Both files outside the scope contain the word "secret", which
    // EscapesFromTheScopeRefused searches bodies for.
    scope_ = root_ / "data" / "audio-cache";
    fs::create_directories(scope_ / "folder");
    fs::create_directories(root_ / "outside");
    small_ = pattern(1000, 1);
    // 3*1024*1024/2+17 = 1572881 bytes.
    big_ = pattern(3 * 1024 * 1024 / 2 + 17, 2);  // more than 1 MiB, not a chunk multiple
    write_file(scope_ / "small.mp3", small_);
    write_file(scope_ / "big.m4a", big_);
    write_file(scope_ / "empty.ogg", "");
    write_file(scope_ / "name with space & ü.flac", "flac bytes");
    write_file(scope_ / "folder" / "inner.webm", "inner");
    write_file(root_ / "data" / "session.txt", "secret-token");
    write_file(root_ / "outside" / "secret.txt", "outside secret");
    // Both links live inside the scope but lead outside it, so serving them would expose the
    // outside file.
    fs::create_symlink(root_ / "outside" / "secret.txt", scope_ / "link.mp3");
    fs::create_directory_symlink(root_ / "outside", scope_ / "linkdir");
    std::string error;
    // start returns a unique_ptr. It is released into the static pointer so the endpoint lives
    // across all tests until TearDownTestSuite deletes it.
    endpoint_ = shell::FileEndpoint::start(scope_, &error).release();
    ASSERT_NE(endpoint_, nullptr) << error;
  }
  // The endpoint is deleted before its tree is removed.
  static void TearDownTestSuite() {
    delete endpoint_;
    endpoint_ = nullptr;
    fs::remove_all(root_);
  }

  // url dereferences url_for without checking it, so it must only be given names inside the scope.
  // For names outside, url_for returns no value (see UrlForOnlyInsideTheScope).
  static std::string url(const std::string& name) { return *endpoint_->url_for(scope_ / name); }

  static inline fs::path root_;
  static inline fs::path scope_;
  static inline std::string small_;
  static inline std::string big_;
  static inline shell::FileEndpoint* endpoint_ = nullptr;
};

// Each case checks the exact bytes, the type chosen by extension, Content-Length and
// Accept-Ranges. The cases include a zero-length file, a file in a subfolder, and a name with a
// space, an ampersand and a non-ASCII letter that url_for has to percent-encode.
TEST_F(FileEndpointTest, ServesFilesOfTheScopeWithAudioTypes) {
  const struct {
    const char* name;
    std::string body;
    const char* type;
  } cases[] = {
      {"small.mp3", small_, "audio/mpeg"},
      {"empty.ogg", "", "audio/ogg"},
      {"name with space & ü.flac", "flac bytes", "audio/flac"},
      {"folder/inner.webm", "inner", "audio/webm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = fetch(url(c.name));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers["content-type"], c.type);
    EXPECT_EQ(r.headers["content-length"], std::to_string(c.body.size()));
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
  }
}

// The size is asserted first so that a short body stops the test before the full comparison.
// Comparing with == inside EXPECT_TRUE keeps a failure from printing both 1.5 MiB strings.
TEST_F(FileEndpointTest, StreamsALargeFileIntact) {
  Reply r = fetch(url("big.m4a"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "audio/mp4");
  ASSERT_EQ(r.body.size(), big_.size());
  EXPECT_TRUE(r.body == big_);
}

// This write callback counts the first chunk's bytes and then returns 0. Curl treats that as a
// write error and drops the connection in the middle of the body.
std::size_t stop_after_first_chunk(char*, std::size_t size, std::size_t n, void* seen) {
  *static_cast<std::size_t*>(seen) += size * n;
  return 0;  // abort the transfer
}

// A media element drops connections mid-file all the time (seeking); the
// endpoint must carry on serving.
TEST_F(FileEndpointTest, ClientsThatHangUpMidFileDoNotDisturbOthers) {
  // Five hang-ups in a row, each on its own handle. Each one must end in CURLE_WRITE_ERROR after
  // at least one byte arrived, which shows the server had started sending.
  for (int i = 0; i < 5; ++i) {
    std::size_t seen = 0;
    CURL* curl = curl_easy_init();
    const std::string u = url("big.m4a");
    curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, stop_after_first_chunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &seen);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_WRITE_ERROR);
    curl_easy_cleanup(curl);
    EXPECT_GT(seen, 0u);
  }
  // After the dropped connections, a full fetch still has to return every byte intact.
  Reply r = fetch(url("big.m4a"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == big_);
}

TEST_F(FileEndpointTest, RangeRequests) {
  const std::size_t n = small_.size();
  const std::string size = std::to_string(n);
  const struct {
    const char* range;
    long status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"bytes=0-", 206, "bytes 0-" + std::to_string(n - 1) + "/" + size, small_},
      {"bytes=0-0", 206, "bytes 0-0/" + size, small_.substr(0, 1)},
      {"bytes=10-19", 206, "bytes 10-19/" + size, small_.substr(10, 10)},
      {"bytes=990-5000", 206, "bytes 990-999/" + size, small_.substr(990)},
      {"bytes=-100", 206, "bytes 900-999/" + size, small_.substr(900)},
      {"bytes=-5000", 206, "bytes 0-999/" + size, small_},
      {"BYTES=5-6", 206, "bytes 5-6/" + size, small_.substr(5, 2)},
      {"bytes=1000-", 416, "bytes */" + size, ""},
      {"bytes=5000-6000", 416, "bytes */" + size, ""},
      {"bytes=-0", 416, "bytes */" + size, ""},
      {"bytes=99999999999999999999999-", 416, "bytes */" + size, ""},
      // Malformed or multiple ranges are ignored: the whole file.
      {"bytes=abc", 200, "", small_},
      {"bytes=5-2", 200, "", small_},
      {"bytes=5", 200, "", small_},
      {"bytes=-", 200, "", small_},
      {"items=0-1", 200, "", small_},
      {"bytes=0-1,5-6", 200, "", small_},
      {"bytes=+1-2", 200, "", small_},
      {"bytes = 5-6", 200, "", small_},
  };
  // When no Content-Range is expected, count is used because operator[] would insert an empty
  // entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Reply r = fetch(url("small.mp3"), {"GET", {std::string("Range: ") + c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.content_range.empty()) {
      EXPECT_EQ(r.headers.count("content-range"), 0u);
    } else {
      EXPECT_EQ(r.headers["content-range"], c.content_range);
    }
  }
}

TEST_F(FileEndpointTest, RangeInsideALargeFileAndOnAnEmptyOne) {
  // Bytes 1000000 to 1199999 inclusive are 200000 bytes.
  Reply mid = fetch(url("big.m4a"), {"GET", {"Range: bytes=1000000-1199999"}});
  EXPECT_EQ(mid.status, 206);
  EXPECT_TRUE(mid.body == big_.substr(1000000, 200000));
  EXPECT_EQ(mid.headers["content-length"], "200000");

  // An empty file has no satisfiable range, so both an open start and a one-byte suffix answer 416
  // with a total of 0.
  for (const char* range : {"bytes=0-", "bytes=-1"}) {
    Reply empty = fetch(url("empty.ogg"), {"GET", {std::string("Range: ") + range}});
    EXPECT_EQ(empty.status, 416) << range;
    EXPECT_EQ(empty.headers["content-range"], "bytes */0");
  }
}

// HEAD reports the full length and the type with no body. A Range on HEAD still answers 206:
// "bytes=-10" of 1000 bytes gives 990-999.
TEST_F(FileEndpointTest, HeadAnswersHeadersOnly) {
  Reply r = fetch(url("big.m4a"), {"HEAD", {}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], std::to_string(big_.size()));
  EXPECT_EQ(r.headers["content-type"], "audio/mp4");
  EXPECT_TRUE(r.body.empty());
  Reply ranged = fetch(url("small.mp3"), {"HEAD", {"Range: bytes=-10"}});
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.headers["content-range"], "bytes 990-999/1000");
}

// Each refused method must answer 405, and the body must not be the file.
TEST_F(FileEndpointTest, OtherMethodsRefused) {
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    Reply r = fetch(url("small.mp3"), {method, {}});
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_NE(r.body, small_);
  }
}

TEST_F(FileEndpointTest, ForeignHostRefused) {
  const std::string port = std::to_string(endpoint_->port());
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "localhost:" + port, "127.0.0.1", "127.0.0.1:1"}) {
    Reply r = fetch(url("small.mp3"), {"GET", {"Host: " + host}});
    EXPECT_EQ(r.status, 403) << host;
    EXPECT_TRUE(r.body.empty());
  }
}

// The base URL is taken to be the origin, "/", a 64-character prefix and "/". Swapping the
// prefix's first character between 'a' and 'b' gives a different prefix of the same length.
TEST_F(FileEndpointTest, WrongPrefixRefused) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(endpoint_->port());
  // origin.size()+1 skips the slash after the port.
  std::string other_secret = endpoint_->base_url().substr(origin.size() + 1, 64);
  other_secret[0] = other_secret[0] == 'a' ? 'b' : 'a';
  for (const std::string& u :
       std::vector<std::string>{origin + "/small.mp3", origin + "/" + other_secret + "/small.mp3", origin + "/",
                                endpoint_->base_url()}) {
    Reply r = fetch(u);
    EXPECT_EQ(r.status, 404) << u;
    EXPECT_TRUE(r.body.empty());
  }
}

// Each path is appended to the real base URL. The set covers dot segments (raw and
// percent-encoded), encoded slashes, a doubled slash, absolute paths, links leading out of the
// scope, folders, a missing file and an encoded NUL. CURLOPT_PATH_AS_IS in fetch keeps the dot
// segments on the wire.
TEST_F(FileEndpointTest, EscapesFromTheScopeRefused) {
  const std::string base = endpoint_->base_url();
  const std::string paths[] = {
      "../session.txt",
      "../../outside/secret.txt",
      "%2e%2e/session.txt",
      "%2E%2E/%2E%2E/outside/secret.txt",
      "..%2Fsession.txt",
      "%2e%2e%2fsession.txt",
      "folder/..%2F..%2Fsession.txt",
      "folder/../../session.txt",
      "folder//inner.webm",
      "%2Fetc%2Fpasswd",
      "/etc/passwd",
      "/" + (root_ / "outside" / "secret.txt").relative_path().string(),
      "link.mp3",            // symbolic link to a file outside
      "linkdir/secret.txt",  // through a symbolic link to a folder outside
      "folder",              // a folder is not a file
      "folder/",
      "missing.mp3",
      "small.mp3%00.txt",
  };
  for (const std::string& p : paths) {
    Reply r = fetch(base + p);
    // 400: the HTTP layer already rejects some encodings; 404: refused by the endpoint.
    EXPECT_TRUE(r.status == 404 || r.status == 400) << p << " answered " << r.status;
    // Both files outside the scope contain "secret", so finding it in any body means one of them
    // was served.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << p;
  }
}

// url_for accepts absolute paths inside the scope, or relative paths taken against the scope. A
// ".." that stays inside is folded away. Space, "&" and ü are encoded as "%20", "%26" and the
// UTF-8 bytes "%C3%BC". The scope itself, anything outside it, and an escaping relative path give
// no value.
TEST_F(FileEndpointTest, UrlForOnlyInsideTheScope) {
  EXPECT_EQ(endpoint_->url_for(scope_ / "small.mp3"), endpoint_->base_url() + "small.mp3");
  EXPECT_EQ(endpoint_->url_for("small.mp3"), endpoint_->base_url() + "small.mp3");
  EXPECT_EQ(endpoint_->url_for(scope_ / "name with space & ü.flac"),
            endpoint_->base_url() + "name%20with%20space%20%26%20%C3%BC.flac");
  EXPECT_EQ(endpoint_->url_for(scope_ / "folder" / ".." / "small.mp3"), endpoint_->base_url() + "small.mp3");
  for (const fs::path& p :
       {root_ / "data" / "session.txt", root_ / "outside" / "secret.txt", scope_ / ".." / "session.txt", scope_,
        fs::path("../session.txt"), fs::path("/etc/passwd")}) {
    EXPECT_FALSE(endpoint_->url_for(p).has_value()) << p;
  }
}

TEST(FileEndpoint, EachRunHasItsOwnPrefixAndAMissingScopeFails) {
  const fs::path dir = fs::temp_directory_path() / ("nuvra-file-endpoint-b-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto a = shell::FileEndpoint::start(dir);
  auto b = shell::FileEndpoint::start(dir);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->base_url().substr(a->base_url().find('/', 8)), b->base_url().substr(b->base_url().find('/', 8)));
  // The 66 is a leading slash, a 64-character prefix and a trailing slash.
  EXPECT_EQ(a->base_url().size(), std::string("http://127.0.0.1:").size() + std::to_string(a->port()).size() + 66);
  // Both endpoints are released before their directory is removed. A start on a missing directory
  // must then fail and fill in error.
  a.reset();
  b.reset();
  fs::remove_all(dir);

  std::string error;
  EXPECT_EQ(shell::FileEndpoint::start(dir / "missing", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
