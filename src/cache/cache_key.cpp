/*
 * Names a track's cache file by the lower-case hex SHA-256 of its trimmed track id, or, when that
 * id is blank, of its URL without the query.
 */
#include "cache/cache_key.h"

#include "common/hex.h"
#include "common/unicode_text.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace nuvra::cache {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32)
    throw std::runtime_error("SHA-256 failed");
  return lower_hex(digest);
}

std::string cache_key(std::string_view track_id, std::string_view url) {
  const std::string_view trimmed = text::trim_white_space(track_id);
  if (!trimmed.empty()) return sha256_hex(trimmed);
  // With no "?", find gives npos and substr keeps the whole URL; otherwise "x/a.mp3?t=1" and
  // "x/a.mp3?t=2" hash alike.
  return sha256_hex(url.substr(0, url.find('?')));
}

}  // namespace nuvra::cache
