// The checks a stream passes before and while it is downloaded: the URL gate
// and the media-type table.
#include <gtest/gtest.h>

#include "cache/stream_download.h"

namespace {

using nuvra::cache::bare_media_type;
using nuvra::cache::check_stream_url;
using nuvra::cache::extension_for_media_type;

// The two allowed host names. The table shows they are matched whole and without regard to case,
// so subdomains and look-alike suffixes fail.
const nuvra::cache::StreamHosts kHosts{"music.nuvra.test", "nuvra.test"};

// For each URL, the expected gate error, or nullopt when the URL is accepted. An accepted URL must
// also produce the URL that will be requested.
TEST(StreamUrlGate, Table) {
  struct Case {
    std::string url;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"https://music.nuvra.test/stream/1.mp3?sig=x", std::nullopt},
      {"https://nuvra.test/a", std::nullopt},
      {"https://MUSIC.Nuvra.TEST/a", std::nullopt},
      {"HTTPS://music.nuvra.test/a", std::nullopt},
      {"https://music.nuvra.test:8443/a", std::nullopt},
      {"https://user:pw@music.nuvra.test/a#frag", std::nullopt},
      {"http://music.nuvra.test/a", "stream_protocol_not_allowed"},
      {"ftp://music.nuvra.test/a", "stream_protocol_not_allowed"},
      {"file:///etc/passwd", "stream_protocol_not_allowed"},
      {"wss://music.nuvra.test/a", "stream_protocol_not_allowed"},
      {"https://sub.music.nuvra.test/a", "stream_host_not_allowed"},
      {"https://music.nuvra.test.other.test/a", "stream_host_not_allowed"},
      {"https://xnuvra.test/a", "stream_host_not_allowed"},
      {"https://other.test/a", "stream_host_not_allowed"},
      {"https://music.nuvra.test@other.test/a", "stream_host_not_allowed"},
      {"https://127.0.0.1/a", "stream_host_not_allowed"},
      {"https://[::1]/a", "stream_host_not_allowed"},
      // Read as browsers read them: outer blanks and inner tabs and line
      // breaks dropped, inner spaces kept (and sent as %20).
      {"  https://music.nuvra.test/a \n", std::nullopt},
      {"https://music.nuvra.test/a\tb", std::nullopt},
      {"https://music.nuvra.test/My Song.mp3?t=a b", std::nullopt},
      // URLs without an authority are URLs of another scheme, not malformed.
      {"mailto:someone@nuvra.test", "stream_protocol_not_allowed"},
      {"data:audio/mpeg;base64,AAAA", "stream_protocol_not_allowed"},
      {"blob:https://music.nuvra.test/5f0c", "stream_protocol_not_allowed"},
      {"javascript:void(0)", "stream_protocol_not_allowed"},
      {"https://music .nuvra.test/a", "invalid_stream_url"},
      {"", "invalid_stream_url"},
      {"not a url", "invalid_stream_url"},
      {"/relative/path.mp3", "invalid_stream_url"},
      {"https://music.nuvra.test:99999/a", "invalid_stream_url"},
      {std::string("https://music.nuvra.test/a\0b", 28), "invalid_stream_url"},
  };
  // An accepted URL must not yield an empty request URL, which would leave the download with
  // nothing to fetch.
  for (const auto& c : cases) {
    auto checked = check_stream_url(c.url, kHosts);
    EXPECT_EQ(checked.error, c.error) << c.url;
    if (!c.error) {
      EXPECT_FALSE(checked.url.empty()) << c.url;
    }
  }
}

// Port and query reach the request as written, and an existing "%20" is not encoded a second time.
TEST(StreamUrlGate, TheRequestKeepsPortAndQuery) {
  auto checked = check_stream_url("https://music.nuvra.test:8443/s/1.mp3?sig=a%20b", kHosts);
  ASSERT_FALSE(checked.error);
  EXPECT_EQ(checked.url, "https://music.nuvra.test:8443/s/1.mp3?sig=a%20b");
}

// The leading space and trailing tab are removed, and each inner space in path and query is sent
// as %20. WarmStreamTest checks the same on the wire.
TEST(StreamUrlGate, SpacesAreRequestedAsPercentTwenty) {
  auto checked = check_stream_url(" https://music.nuvra.test/My Song.mp3?t=a b\t", kHosts);
  ASSERT_FALSE(checked.error);
  EXPECT_EQ(checked.url, "https://music.nuvra.test/My%20Song.mp3?t=a%20b");
}

// bare_media_type lower-cases the type, drops parameters and surrounding blanks, and turns an
// absent or non-printable header into application/octet-stream. extension_for_media_type then maps
// known audio types to their extension. Unknown audio types, "audio/" and octet-stream fall back
// to mp3, while "", text, json and video/webm are refused.
TEST(MediaType, Table) {
  struct Case {
    std::optional<std::string> content_type;
    std::optional<std::string> extension;  // none: refused
  };
  const Case cases[] = {
      {"audio/mpeg", "mp3"},
      {"AUDIO/MPEG; charset=UTF-8", "mp3"},
      {"  audio/ogg ; codecs=opus", "ogg"},
      {"audio/mp3", "mp3"},
      {"audio/mp4", "m4a"},
      {"audio/x-m4a", "m4a"},
      {"video/mp4", "m4a"},
      {"Video/MP4", "m4a"},
      {"audio/aac", "aac"},
      {"audio/ogg", "ogg"},
      {"audio/webm", "webm"},
      {"audio/flac", "flac"},
      {"audio/x-flac", "flac"},
      {"audio/wav", "mp3"},
      {"audio/", "mp3"},
      {"application/octet-stream", "mp3"},
      {std::nullopt, "mp3"},      // no Content-Type
      {"audio/mpeg\x80", "mp3"},  // not printable ASCII: octet-stream
      {"text/html\x01", "mp3"},
      {"audio/mpeg\tx", "mp3"},  // a tab is printable here, the type is "audio/mpeg\tx"
      {"", std::nullopt},
      {"text/html", std::nullopt},
      {"video/webm", std::nullopt},
      {"application/json", std::nullopt},
      {"audiox/mpeg", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string label = c.content_type.value_or("<none>");
    // Composes the two functions. The extension, or a refusal, follows from the raw header value
    // alone.
    EXPECT_EQ(extension_for_media_type(bare_media_type(c.content_type)), c.extension) << label;
  }
  EXPECT_EQ(bare_media_type(std::string("AUDIO/MPEG; charset=UTF-8")), "audio/mpeg");
  // An absent header is read as application/octet-stream, which the table maps to mp3 instead of
  // refusing.
  EXPECT_EQ(bare_media_type(std::nullopt), "application/octet-stream");
}

}  // namespace
