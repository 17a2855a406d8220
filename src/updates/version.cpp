/*
 * Turns version texts into number lists and compares them position by position. piece_number reads
 * the first digit run of each piece, parse_version keeps up to four pieces, and is_newer_version
 * pads both lists with zeros to at least three positions and decides at the first differing
 * number.
 */
#include "updates/version.h"

#include <algorithm>
#include <charconv>

namespace nuvra::updates {
namespace {

std::uint64_t piece_number(std::string_view piece) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto first = std::find_if(piece.begin(), piece.end(), is_digit);
  if (first == piece.end()) return 0;
  const auto last = std::find_if_not(first, piece.end(), is_digit);
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(&*first, &*first + (last - first), value);
  return ec == std::errc() ? value : 0;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  constexpr std::size_t kMaxPieces = 4;
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (numbers.size() < kMaxPieces) {
    const auto sep = text.find_first_of(".-+", start);
    // "1.2" gives {1, 2}; "1.2.3.4.5" stops after four pieces and the fifth is ignored.
    numbers.push_back(piece_number(text.substr(start, sep == std::string_view::npos ? sep : sep - start)));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return numbers;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  const auto l = parse_version(latest);
  const auto c = parse_version(current);
  // Padding makes "1.2" equal "1.2.0"; for 1.0.6 against 1.0.5 the third position decides.
  const std::size_t positions = std::max({l.size(), c.size(), std::size_t{3}});
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint64_t a = i < l.size() ? l[i] : 0;
    const std::uint64_t b = i < c.size() ? c[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

}  // namespace nuvra::updates
