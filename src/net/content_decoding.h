#pragma once
// Decoding of a response body's Content-Encoding, done here rather than by
// curl: curl hands on whatever a compressed stream yields and never says
// whether the stream reached its own end, so a body cut inside whole framing
// (a relay compressing on the fly, cut between two of its pieces) would pass
// for the whole. Each decoder here knows when its stream has ended.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::net {

class ContentDecoder {
 public:
  // Takes each decoded piece in order; false stops the decoding.
  using Sink = std::function<bool(std::span<const char>)>;

  enum class Fed {
    ok,
    sink_stopped,
    // Not a stream of the named coding, or bytes after its end.
    bad_data,
  };

  // A decoder for the codings in the order the Content-Encoding values list
  // them (the order they were applied in). "identity" is skipped; none when
  // a coding is not one of gzip, x-gzip, deflate, br and zstd.
  static std::optional<std::unique_ptr<ContentDecoder>> for_codings(const std::vector<std::string>& codings);

  virtual ~ContentDecoder() = default;
  // The next bytes of the encoded body. Decoded output goes to `sink` in
  // pieces of bounded size, so that a small body that decodes to a great
  // many bytes is handed on, and can be refused, piece by piece.
  virtual Fed feed(std::span<const char> bytes, const Sink& sink) = 0;
  // True once every coding's stream has reached its end.
  virtual bool complete() const = 0;
};

// The coding names of one Content-Encoding value, in order, in lower case,
// without white space and without "identity".
std::vector<std::string> content_codings(std::string_view value);

}  // namespace nuvra::net
