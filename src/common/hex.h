#pragma once
// Lower-case hex of raw bytes: digests compared with manifest text, cache
// file names, the file endpoint's secret path segment.
#include <span>
#include <string>

namespace nuvra {

inline std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace nuvra
