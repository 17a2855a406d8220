#include "cache/cache_key.h"

#include "common/unicode_text.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace nuvra::cache {
namespace {

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) { return text::trim_white_space(text); }

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0x0F]);
  }
  return out;
}

std::string cache_key(std::string_view track_id, std::string_view url) {
  const std::string_view trimmed = trim_unicode_white_space(track_id);
  if (!trimmed.empty()) return sha256_hex(trimmed);
  return sha256_hex(url.substr(0, url.find('?')));
}

}  // namespace nuvra::cache
