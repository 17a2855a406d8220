#include "cache/stream_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "cache/cache_folder.h"
#include "common/ascii_text.h"
#include "net/web_url.h"

namespace nuvra::cache {
namespace {

// Bytes written between two hand-overs to the disk.
constexpr std::uint64_t kWritebackStep = 1024 * 1024;

// Writes all of `bytes`, repeating interrupted or partial writes.
int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Flushes the folder's entries (a rename) to disk.
std::optional<std::string> sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_error_text(errno);
  std::optional<std::string> error;
  if (::fsync(fd) != 0) error = io_error_text(errno);
  ::close(fd);
  return error;
}

}  // namespace

CheckedStreamUrl check_stream_url(std::string_view url, const StreamHosts& hosts) {
  CheckedStreamUrl out;
  const auto parsed = net::parse_web_url(url);
  if (!parsed) {
    out.error = "invalid_stream_url";
    return out;
  }
  if (parsed->scheme != "https") {
    out.error = "stream_protocol_not_allowed";
    return out;
  }
  if (parsed->host.empty() || (parsed->host != hosts.service_host && parsed->host != hosts.community_host)) {
    out.error = "stream_host_not_allowed";
    return out;
  }
  out.url = parsed->request_url;
  return out;
}

std::string bare_media_type(const std::optional<std::string>& content_type) {
  std::string value = "application/octet-stream";
  if (content_type && std::all_of(content_type->begin(), content_type->end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
      }))
    value = *content_type;
  std::string_view bare(value);
  bare = bare.substr(0, bare.find(';'));
  while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.remove_suffix(1);
  return ascii::lower(bare);
}

std::optional<std::string> extension_for_media_type(std::string_view type) {
  const bool allowed = type.starts_with("audio/") || type == "application/octet-stream" || type == "video/mp4";
  if (!allowed) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"audio/mpeg", "mp3"}, {"audio/mp3", "mp3"},   {"audio/mp4", "m4a"},  {"audio/x-m4a", "m4a"},
      {"video/mp4", "m4a"},  {"audio/aac", "aac"},   {"audio/ogg", "ogg"},  {"audio/webm", "webm"},
      {"audio/flac", "flac"}, {"audio/x-flac", "flac"},
  };
  for (const auto& [t, ext] : table)
    if (t == type) return std::string(ext);
  return std::string("mp3");
}

std::optional<std::string> download_stream(const std::string& url, const std::string& key,
                                           const std::filesystem::path& dir, const net::HttpClient& client) {
  const std::filesystem::path part = dir / (key + ".part");
  std::string extension;
  int fd = -1;
  // True while a ".part" that this download created is on disk; only that
  // one is ever removed here.
  bool own_part = false;
  std::uint64_t total = 0;
  std::uint64_t handed_to_disk = 0;

  net::GetHandlers handlers;
  handlers.on_head = [&](const net::ResponseHead& head) -> std::optional<std::string> {
    if (head.status < 200 || head.status > 299) return "stream_http_" + std::to_string(head.status);
    if (head.content_length && *head.content_length > MAX_STREAM_BYTES) return std::string("stream_too_large");
    auto ext = extension_for_media_type(bare_media_type(head.content_type));
    if (!ext) return std::string("stream_content_type_not_allowed");
    extension = std::move(*ext);
    // Truncates what an earlier attempt left; a link in its place is refused.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return io_error_text(errno);
    own_part = true;
    return std::nullopt;
  };
  handlers.on_body = [&](std::span<const char> piece) -> std::optional<std::string> {
    total = piece.size() > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + piece.size();
    if (total > MAX_STREAM_BYTES) {
      ::close(fd);
      fd = -1;
      (void)::unlink(part.c_str());
      own_part = false;
      return std::string("stream_too_large");
    }
    if (int err = write_all(fd, piece.data(), piece.size())) return io_error_text(err);
    // Hands what has been written so far to the disk while the rest is still
    // on its way, so that the flush before the rename finds little to do.
    // Only a hint: its failure shows again in that flush.
    if (total - handed_to_disk >= kWritebackStep) {
      (void)::sync_file_range(fd, static_cast<off_t>(handed_to_disk), static_cast<off_t>(total - handed_to_disk),
                              SYNC_FILE_RANGE_WRITE);
      handed_to_disk = total;
    }
    return std::nullopt;
  };
  // A body that ends with its connection is whole only if the server said so
  // (TLS close_notify); a dropped connection looks the same otherwise.
  handlers.on_unconfirmed_end = []() -> std::optional<std::string> { return std::string("stream_end_unconfirmed"); };

  auto error = client.get(url, handlers);
  if (fd >= 0) {
    // On disk before it gets its final name, so that a power cut never leaves
    // a short file there.
    if (!error && total > 0 && ::fsync(fd) != 0) error = io_error_text(errno);
    const int closed = ::close(fd);
    const int close_errno = errno;
    if (!error && closed != 0) error = io_error_text(close_errno);
  }
  if (error) {
    // Nothing counts a ".part" (neither the lookup nor the prune), so one
    // left behind would hold its bytes for good; on a full disk those are
    // the last free ones. A failed removal changes nothing in the answer.
    if (own_part) (void)::unlink(part.c_str());
    return error;
  }

  if (total == 0) {
    (void)::unlink(part.c_str());
    return std::string("empty_stream");
  }
  const std::filesystem::path final_path = dir / (key + "." + extension);
  if (::rename(part.c_str(), final_path.c_str()) != 0) return io_error_text(errno);
  // The new name is durable only once the folder is; the track stays in place
  // either way, and the prune still runs.
  const auto synced = sync_folder(dir);
  const auto pruned = prune_cache(dir);
  return synced ? synced : pruned;
}

}  // namespace nuvra::cache
