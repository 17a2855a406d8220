#pragma once
// Checked download of one audio stream into the cache folder.
#include <filesystem>
#include <functional>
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

// Runs a piece of work that may block on the disk, wherever the caller
// wants such work done.
using BlockingRunner = std::function<void(std::function<void()> work)>;
// The end of a download: none on success, else the error text.
using DownloadDone = std::function<void(std::optional<std::string> error)>;

// Downloads `url` into `dir` as "<key>.<ext>" through "<key>.part", then
// prunes the folder. The answer is the error text, none on success. Only a
// body whose end the server marks is stored (a declared length met, or the
// last chunk); one that ends only with its connection, and an HTTP/2 body
// without a declared length, answer "stream_end_unconfirmed" before anything
// is written. An encoded body is stored decoded, and only when its decoding
// reaches the compressed stream's end; the size limit counts the decoded
// bytes. The file is
// flushed to disk before its rename and the folder after it; once renamed the
// track is stored, and a failed folder flush is only logged. A failure after
// the ".part" was created (body, write, flush) removes it.
//
// Starts the transfer and returns: the body is written on the client's
// transfer thread; the flush, rename and prune run through `finish_on`, and
// `done` gets the answer there. A download that cannot start answers on the
// calling thread.
void start_download_stream(const std::string& url, const std::string& key, const std::filesystem::path& dir,
                           const net::HttpClient& client, BlockingRunner finish_on, DownloadDone done);

// The same, waiting for the answer on the calling thread.
std::optional<std::string> download_stream(const std::string& url, const std::string& key,
                                           const std::filesystem::path& dir, const net::HttpClient& client);

}  // namespace nuvra::cache
