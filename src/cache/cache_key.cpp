#include "cache/cache_key.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace nuvra::cache {
namespace {

bool is_white_space(char32_t c) {
  // The Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at `pos`; nullopt when the bytes there
// are not a well-formed UTF-8 sequence.
std::optional<std::pair<char32_t, size_t>> decode_at(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return std::pair{char32_t(b0), size_t(1)};
  size_t len;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07;
  else return std::nullopt;
  if (pos + len > s.size()) return std::nullopt;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return std::nullopt;
  return std::pair{cp, len};
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  // Leading: decode forward.
  size_t start = 0;
  while (start < text.size()) {
    auto cp = decode_at(text, start);
    if (!cp || !is_white_space(cp->first)) break;
    start += cp->second;
  }
  // Trailing: step back over continuation bytes to the start of the last
  // code point and decode it.
  size_t end = text.size();
  while (end > start) {
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    auto cp = decode_at(text, lead);
    if (!cp || lead + cp->second != end || !is_white_space(cp->first)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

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
