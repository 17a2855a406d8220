#pragma once
// Encoded bodies for tests, made with the same libraries the client decodes
// them with (zlib, brotli, zstd).
#include <string>
#include <string_view>

namespace nuvra::test {

// `bytes` in the Content-Encoding `coding`: "gzip", "deflate" (zlib-wrapped,
// as the protocol names it), "raw-deflate" (deflate without the zlib wrapper,
// which some servers send as "deflate"), "br" or "zstd". Throws
// std::runtime_error for any other name.
std::string compress(std::string_view bytes, std::string_view coding);

}  // namespace nuvra::test
