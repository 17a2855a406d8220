#pragma once
// Checked download of one audio stream into the cache folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cache/audio_cache.h"

namespace nuvra::cache {

// The URL gate, before any network access. On success `url` is the parsed
// URL to request; otherwise `error` is "invalid_stream_url",
// "stream_protocol_not_allowed" or "stream_host_not_allowed".
struct CheckedStreamUrl {
  std::string url;
  std::optional<std::string> error;
};
CheckedStreamUrl check_stream_url(std::string_view url, const StreamHosts& hosts);

// The bare media type of a Content-Type value (none, or not printable ASCII:
// "application/octet-stream"; text before ";", trimmed, ASCII lower case).
std::string bare_media_type(const std::optional<std::string>& content_type);
// The file extension for an allowed media type; none when the type is not
// allowed ("audio/..." , "application/octet-stream" and "video/mp4" are).
std::optional<std::string> extension_for_media_type(std::string_view bare_type);

// Downloads `url` into `dir` as "<key>.<ext>" through "<key>.part", then
// prunes the folder. Answers the error text, none on success. The file is
// flushed to disk before its rename and the folder after it. A failure after
// the ".part" was created (body, write, flush) removes it; a body whose end
// cannot be told from a dropped connection answers "stream_end_unconfirmed"
// and is not stored. Runs on the calling thread and blocks until the end.
std::optional<std::string> download_stream(const std::string& url, const std::string& key,
                                           const std::filesystem::path& dir, const net::HttpClient& client);

}  // namespace nuvra::cache
