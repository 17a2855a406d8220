/*
 * Turns an encoded response body back into its plain bytes, one coding at a time. for_codings
 * builds a Chain of Layers in the reverse of the listed order. Chain::feed gives the bytes to the
 * first layer, whose sink feeds each decoded piece to the next layer, and the last layer hands its
 * pieces to the caller's sink. Each layer loops its library's decoder over a fixed 64 KiB output
 * buffer until the input is used up. complete asks every layer whether its own stream has reached
 * its end.
 */
#include "net/content_decoding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>

#include "common/ascii_text.h"

namespace nuvra::net {
namespace {

using Fed = ContentDecoder::Fed;
using Sink = ContentDecoder::Sink;

// Largest decoded piece handed on at once.
constexpr std::size_t kPiece = 64 * 1024;

// One coding of the chain.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual Fed feed(std::span<const char> bytes, const Sink& sink) = 0;
  virtual bool ended() const = 0;
};

// gzip, or "deflate", which the protocol defines as the zlib format; some
// servers send bare deflate data under that name, which the first two bytes
// tell apart.
class ZlibLayer final : public Layer {
 public:
  explicit ZlibLayer(bool gzip) : gzip_(gzip) {}
  ~ZlibLayer() override {
    // inflateInit2 runs only on the first non-empty input, so an unstarted stream has nothing to
    // free.
    if (started_) inflateEnd(&z_);
  }

  Fed feed(std::span<const char> bytes, const Sink& sink) override {
    if (bytes.empty()) return Fed::ok;
    // Once the stream has ended, any further non-empty bytes are trailing data.
    if (ended_) return Fed::bad_data;
    std::string first;
    if (!started_) {
      // Adding 16 to the window bits makes zlib expect and check a gzip header and trailer.
      int window_bits = 16 + MAX_WBITS;
      if (!gzip_) {
        sniffed_.append(bytes.data(), bytes.size());
        // A one-byte first piece is only kept: the header test needs two bytes.
        if (sniffed_.size() < 2) return Fed::ok;
        const auto cmf = static_cast<unsigned char>(sniffed_[0]);
        const auto flg = static_cast<unsigned char>(sniffed_[1]);
        // A zlib header names method 8, a window code of at most 7, and CMF*256+FLG divisible by
        // 31. For example, 0x78 0x9C gives 30876 = 31*996, so it counts as zlib.
        const bool zlib_header = (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
        // Negative window bits make inflate read bare deflate data with no header.
        window_bits = zlib_header ? MAX_WBITS : -MAX_WBITS;
        first = std::move(sniffed_);
        // The sniffed bytes become the input, so earlier bytes are decoded along with this piece;
        // `first` keeps them alive while the span points into them.
        bytes = first;
      }
      if (inflateInit2(&z_, window_bits) != Z_OK) return Fed::bad_data;
      started_ = true;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fed::bad_data;
      const std::size_t produced = out_.size() - z_.avail_out;
      if (produced > 0 && !sink(std::span<const char>(out_.data(), produced))) return Fed::sink_stopped;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        // Bytes after the stream's end are no part of it.
        return z_.avail_in > 0 ? Fed::bad_data : Fed::ok;
      }
      // When the input is used up and the output buffer is not full, inflate has nothing more to
      // give for now.
      if (z_.avail_in == 0 && z_.avail_out > 0) return Fed::ok;
      // No progress at all with input still waiting would loop forever, so it counts as bad data.
      if (rc == Z_BUF_ERROR && produced == 0) return Fed::bad_data;
    }
  }

  bool ended() const override { return ended_; }

 private:
  bool gzip_;
  bool started_ = false;
  bool ended_ = false;
  std::string sniffed_;
  z_stream z_{};
  std::array<char, kPiece> out_{};
};

class BrotliLayer final : public Layer {
 public:
  // Creation can fail; a null state makes every non-empty feed answer bad_data.
  BrotliLayer() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliLayer() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }

  Fed feed(std::span<const char> bytes, const Sink& sink) override {
    if (bytes.empty()) return Fed::ok;
    if (ended_ || !state_) return Fed::bad_data;
    auto next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t avail_in = bytes.size();
    for (;;) {
      auto next_out = reinterpret_cast<std::uint8_t*>(out_.data());
      std::size_t avail_out = out_.size();
      const auto result = BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      if (result == BROTLI_DECODER_RESULT_ERROR) return Fed::bad_data;
      const std::size_t produced = out_.size() - avail_out;
      if (produced > 0 && !sink(std::span<const char>(out_.data(), produced))) return Fed::sink_stopped;
      if (result == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return avail_in > 0 ? Fed::bad_data : Fed::ok;
      }
      // NEEDS_MORE_OUTPUT loops again to drain the buffer.
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Fed::ok;
    }
  }

  bool ended() const override { return ended_; }

 private:
  BrotliDecoderState* state_;
  bool ended_ = false;
  std::array<char, kPiece> out_{};
};

// zstd bodies may hold several frames one after another; the body is whole
// when the last frame is.
class ZstdLayer final : public Layer {
 public:
  ZstdLayer() : context_(ZSTD_createDCtx()) {}
  ~ZstdLayer() override {
    if (context_) ZSTD_freeDCtx(context_);
  }

  Fed feed(std::span<const char> bytes, const Sink& sink) override {
    if (bytes.empty()) return Fed::ok;
    if (!context_) return Fed::bad_data;
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      const std::size_t rc = ZSTD_decompressStream(context_, &out, &in);
      if (ZSTD_isError(rc)) return Fed::bad_data;
      // rc is 0 only once a frame has been wholly decoded and flushed, so a body cut inside a
      // later frame leaves this false.
      frame_ended_ = rc == 0;
      if (out.pos > 0 && !sink(std::span<const char>(out_.data(), out.pos))) return Fed::sink_stopped;
      if (in.pos == in.size && out.pos < out.size) return Fed::ok;
    }
  }

  bool ended() const override { return frame_ended_; }

 private:
  ZSTD_DCtx* context_;
  bool frame_ended_ = false;
  std::array<char, kPiece> out_{};
};

// The codings in decoding order: the last one applied comes off first.
class Chain final : public ContentDecoder {
 public:
  explicit Chain(std::vector<std::unique_ptr<Layer>> layers) : layers_(std::move(layers)) {}

  Fed feed(std::span<const char> bytes, const Sink& sink) override { return feed_at(0, bytes, sink); }

  // With no layers, which is identity only, the body counts as complete at once.
  bool complete() const override {
    for (const auto& layer : layers_)
      if (!layer->ended()) return false;
    return true;
  }

 private:
  Fed feed_at(std::size_t i, std::span<const char> bytes, const Sink& sink) {
    if (i == layers_.size()) return sink(bytes) ? Fed::ok : Fed::sink_stopped;
    Fed inner = Fed::ok;
    const Sink next = [&](std::span<const char> piece) {
      // Each decoded piece of layer i is fed into layer i+1.
      inner = feed_at(i + 1, piece, sink);
      return inner == Fed::ok;
    };
    const Fed fed = layers_[i]->feed(bytes, next);
    // When an inner layer reports bad_data, this layer sees only a stopped sink; `inner` carries
    // the real cause back out.
    return fed == Fed::sink_stopped ? inner : fed;
  }

  std::vector<std::unique_ptr<Layer>> layers_;
};

}  // namespace

// Example: " GZip ,, identity,br" gives {"gzip", "br"}; empty tokens and identity are dropped.
std::vector<std::string> content_codings(std::string_view value) {
  std::vector<std::string> codings;
  while (!value.empty()) {
    const auto comma = value.find(',');
    const auto token = ascii::lower(ascii::trim_http_space(value.substr(0, comma)));
    if (!token.empty() && token != "identity") codings.push_back(token);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return codings;
}

std::optional<std::unique_ptr<ContentDecoder>> ContentDecoder::for_codings(const std::vector<std::string>& codings) {
  std::vector<std::unique_ptr<Layer>> layers;
  // Codings are undone last-applied first: for "gzip, br", the br layer comes before the gzip
  // layer.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    const std::string& coding = *it;
    if (coding == "identity") continue;
    if (coding == "gzip" || coding == "x-gzip") layers.push_back(std::make_unique<ZlibLayer>(true));
    else if (coding == "deflate") layers.push_back(std::make_unique<ZlibLayer>(false));
    else if (coding == "br") layers.push_back(std::make_unique<BrotliLayer>());
    else if (coding == "zstd") layers.push_back(std::make_unique<ZstdLayer>());
    else return std::nullopt;
  }
  // An empty list makes a chain that passes bytes straight through.
  return std::unique_ptr<ContentDecoder>(std::make_unique<Chain>(std::move(layers)));
}

}  // namespace nuvra::net
