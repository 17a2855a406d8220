#pragma once
// Release version texts and their comparison with the running version.
#include <cstdint>
#include <string_view>
#include <vector>

namespace nuvra::updates {

// The version of this build (the build setting NUVRA_VERSION).
inline constexpr std::string_view kCurrentVersion = NUVRA_VERSION;

// The numbers a version text stands for: up to four pieces split at ".", "-"
// and "+", each read from its first run of ASCII digits (0 when it has none
// or when the run overflows 64 bits).
std::vector<std::uint64_t> parse_version(std::string_view text);

// Whether `latest` names a newer release than `current`.
bool is_newer_version(std::string_view latest, std::string_view current = kCurrentVersion);

}  // namespace nuvra::updates
