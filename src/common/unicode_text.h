#pragma once
// UTF-8 helpers shared by the session store, the cache key and the release
// manifest: all three trim by the Unicode White_Space property, not by the
// ASCII set, so a token or id pasted with a no-break space still matches.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace nuvra::text {

// The code point starting at `pos` and its length in bytes; nothing when the
// bytes there are not one well-formed UTF-8 sequence.
inline std::optional<std::pair<char32_t, std::size_t>> decode_utf8_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return std::pair{char32_t(b0), std::size_t(1)};
  std::size_t len;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07;
  else return std::nullopt;
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return std::nullopt;
  return std::pair{cp, len};
}

inline bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decode_utf8_at(s, i);
    if (!cp) return false;
    i += cp->second;
  }
  return true;
}

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Drops leading and trailing white space; stops at the first malformed byte
// from either end, so broken text is never cut in the middle of a sequence.
inline std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto cp = decode_utf8_at(s, start);
    if (!cp || !is_white_space(cp->first)) break;
    start += cp->second;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    const auto cp = decode_utf8_at(s, lead);
    if (!cp || lead + cp->second != end || !is_white_space(cp->first)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

}  // namespace nuvra::text
