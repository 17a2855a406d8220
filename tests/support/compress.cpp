/*
 * Produces encoded bodies for tests: compress maps a Content-Encoding name to one library call and
 * throws std::runtime_error for an unknown name or a failed call. The three zlib codings share one
 * helper and differ only in the window-bits value, which picks gzip framing, the zlib wrapper or
 * no wrapper.
 */
#include "support/compress.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace nuvra::test {
namespace {

// One-shot deflate at the fastest level: the output is sized by deflateBound, so a single Z_FINISH
// call can hold all the output and must return Z_STREAM_END. The size is trimmed to total_out
// before deflateEnd releases the stream.
std::string zlib_compress(std::string_view bytes, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string compress(std::string_view bytes, std::string_view coding) {
  // zlib reads window bits 15 + 16 = 31 as a gzip header and trailer, 15 as the zlib wrapper and
  // -15 as raw deflate with no wrapper.
  if (coding == "gzip") return zlib_compress(bytes, 31);
  if (coding == "deflate") return zlib_compress(bytes, 15);
  if (coding == "raw-deflate") return zlib_compress(bytes, -15);
  if (coding == "br") {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    size_t size = out.size();
    // Quality 1, the fastest setting; `size` goes in as the buffer's capacity and comes back as
    // the encoded length.
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
      throw std::runtime_error("brotli");
    out.resize(size);
    return out;
  }
  if (coding == "zstd") {
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    // Level 1; on failure the return value is an error code, not a length, so it is checked before
    // the resize.
    const size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
    if (ZSTD_isError(size)) throw std::runtime_error("zstd");
    out.resize(size);
    return out;
  }
  throw std::runtime_error("no such coding: " + std::string(coding));
}

}  // namespace nuvra::test
