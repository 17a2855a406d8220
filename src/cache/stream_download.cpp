#include "cache/stream_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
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
      {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},     {"audio/mp4", "m4a"}, {"audio/x-m4a", "m4a"},
      {"video/mp4", "m4a"},   {"audio/aac", "aac"},     {"audio/ogg", "ogg"}, {"audio/webm", "webm"},
      {"audio/flac", "flac"}, {"audio/x-flac", "flac"},
  };
  for (const auto& [t, ext] : table)
    if (t == type) return std::string(ext);
  return std::string("mp3");
}

namespace {

// One download's file: created with the response head, written piece by
// piece on the transfer thread, then flushed, renamed and pruned.
struct StreamDownload {
  std::filesystem::path dir;
  std::string key;
  std::filesystem::path part;
  std::string extension;
  int fd = -1;
  // True while a ".part" that this download created is on disk; only that
  // one is ever removed here.
  bool own_part = false;
  std::uint64_t total = 0;
  std::uint64_t handed_to_disk = 0;

  std::optional<std::string> on_head(const net::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) return "stream_http_" + std::to_string(head.status);
    // A body that ends only with its connection may be a track cut short by
    // a relay whose upstream died; a clean close does not say otherwise, nor
    // does the quiet end of an HTTP/2 stream that declared no length.
    if (!head.end_known) return std::string("stream_end_unconfirmed");
    // An encoded body's declared length counts the encoded bytes; the
    // running total of decoded ones is what the limit holds then.
    if (!head.encoded && head.content_length && *head.content_length > MAX_STREAM_BYTES)
      return std::string("stream_too_large");
    auto ext = extension_for_media_type(bare_media_type(head.content_type));
    if (!ext) return std::string("stream_content_type_not_allowed");
    extension = std::move(*ext);
    // Truncates what an earlier attempt left; a link in its place is refused.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return io_error_text(errno);
    own_part = true;
    return std::nullopt;
  }

  std::optional<std::string> on_body(std::span<const char> piece) {
    total = piece.size() > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                             : total + piece.size();
    if (total > MAX_STREAM_BYTES) return std::string("stream_too_large");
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
  }

  // Everything after the transfer's end, given its error.
  std::optional<std::string> finish(std::optional<std::string> error) {
    if (fd >= 0) {
      // On disk before it gets its final name, so that a power cut never
      // leaves a short file there.
      if (!error && total > 0 && ::fsync(fd) != 0) error = io_error_text(errno);
      const int closed = ::close(fd);
      const int close_errno = errno;
      fd = -1;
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
    // From here on the track is stored and found by every lookup. The new
    // name is durable only once the folder is flushed; if that fails, the
    // answer stays a success (the file is whole and in place) and the
    // failure is logged, so that a lost entry after a power cut can be told.
    if (auto unsynced = sync_folder(dir)) {
      std::fprintf(stderr, "audio cache: cannot flush the folder %s after storing %s: %s\n", dir.c_str(),
                   final_path.filename().c_str(), unsynced->c_str());
      std::fflush(stderr);
    }
    return prune_cache(dir);
  }
};

}  // namespace

void start_download_stream(const std::string& url, const std::string& key, const std::filesystem::path& dir,
                           const net::HttpClient& client, BlockingRunner finish_on, DownloadDone done) {
  auto download = std::make_shared<StreamDownload>();
  download->dir = dir;
  download->key = key;
  download->part = dir / (key + ".part");

  net::GetHandlers handlers;
  handlers.on_head = [download](const net::ResponseHead& head) { return download->on_head(head); };
  handlers.on_body = [download](std::span<const char> piece) { return download->on_body(piece); };
  client.start_get(url, std::move(handlers),
                   [download, finish_on = std::move(finish_on),
                    done = std::move(done)](std::optional<std::string> error) mutable {
                     finish_on([download, error = std::move(error), done = std::move(done)]() mutable {
                       std::optional<std::string> answer;
                       try {
                         answer = download->finish(std::move(error));
                       } catch (const std::exception& e) {
                         answer = std::string(e.what());
                       }
                       done(std::move(answer));
                     });
                   });
}

std::optional<std::string> download_stream(const std::string& url, const std::string& key,
                                           const std::filesystem::path& dir, const net::HttpClient& client) {
  std::promise<std::optional<std::string>> answer;
  auto result = answer.get_future();
  start_download_stream(
      url, key, dir, client, [](std::function<void()> work) { work(); },
      [&answer](std::optional<std::string> error) { answer.set_value(std::move(error)); });
  return result.get();
}

}  // namespace nuvra::cache
