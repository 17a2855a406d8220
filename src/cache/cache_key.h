#pragma once
// Cache keys: the lower-case hex SHA-256 that names a track's file.
#include <string>
#include <string_view>

namespace nuvra::cache {

// 64 lower-case hex digits of the SHA-256 of the trimmed track id, or, when
// that is empty, of `url` as received up to (not including) its first "?".
std::string cache_key(std::string_view track_id, std::string_view url);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace nuvra::cache
