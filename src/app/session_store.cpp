#include "app/session_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/app_state.h"
#include "common/unicode_text.h"

namespace nuvra {
namespace {

// Longer than any token could be, and than any session file of the
// community client: a file past it holds no token worth reading.
constexpr std::size_t kSessionFileLimit = 64 * 1024;

// Whole file as bytes; nothing when it cannot be read, is not a regular file
// or is longer than kSessionFileLimit. Opened without blocking, so that a
// FIFO or a device in the file's place never holds start-up. Plain POSIX
// calls: a stream would throw on a read error (EIO), and loading the token
// must never fail.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[8192];
  // One byte past the limit tells a file that is too long.
  while (data.size() <= kSessionFileLimit) {
    const std::size_t want = std::min(sizeof buf, kSessionFileLimit + 1 - data.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (data.size() > kSessionFileLimit) return std::nullopt;
  return data;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto data = read_file(path);
  if (!data || !is_valid_utf8(*data)) return std::nullopt;
  return data;
}

std::string io_error(const char* what, int err) {
  return std::string(what) + ": " + std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// Flushes a folder's entries to disk; the errno of a failure. A file system
// that cannot sync folders (EINVAL) has nothing to flush.
std::optional<int> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return err;
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return text::is_valid_utf8(bytes); }

std::string trim_session_whitespace(std::string_view text) { return std::string(text::trim_white_space(text)); }

bool looks_like_session_token(std::string_view token) {
  if (token.size() < 40 || token.size() > 8192) return false;
  std::size_t stops = 0;
  for (char c : token) {
    if (c == '.') ++stops;
  }
  if (stops != 2) return false;
  for (unsigned char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '=' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::filesystem::path> legacy_session_candidates() {
  static constexpr const char* kVariables[] = {"APPDATA", "LOCALAPPDATA"};
  static constexpr const char* kFolders[] = {"com.kelmora.nuvraclub", "NUVRA CLUB", "nuvra-club-desktop"};
  std::vector<std::filesystem::path> out;
  for (const char* variable : kVariables) {
    const char* root = std::getenv(variable);
    if (root == nullptr) continue;
    for (const char* folder : kFolders) {
      out.push_back(std::filesystem::path(root) / folder / "session.json");
    }
  }
  return out;
}

std::optional<std::string> write_session_file(const std::filesystem::path& session_path, std::string_view token) {
  std::filesystem::path part = session_path;
  part += ".part";
  // A leftover ".part" (or something planted there) is never written through.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) return io_error("session file", errno);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io_error("session file", errno);
  std::size_t done = 0;
  while (done < token.size()) {
    const ssize_t n = ::write(fd, token.data() + done, token.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(part.c_str());
      return io_error("session file", err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    return io_error("session file", err);
  }
  if (::rename(part.c_str(), session_path.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    return io_error("session file", err);
  }
  // The rename itself is durable only once the folder is: without this a
  // power cut can bring the old token (or none) back. The file already holds
  // the new token, so a flush that fails is no failure of the write.
  if (auto err = sync_folder(session_path.parent_path())) {
    std::fprintf(stderr, "%s\n", io_error("session file: cannot flush its folder", *err).c_str());
  }
  return std::nullopt;
}

std::string migrate_legacy_session(const std::filesystem::path& session_path,
                                   const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    const auto text = read_utf8_file(candidate);
    if (!text) continue;
    const auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    const auto member = doc.find("token");
    if (member == doc.end() || !member->is_string()) continue;
    const std::string token = trim_session_whitespace(member->get_ref<const std::string&>());
    if (!looks_like_session_token(token)) continue;
    if (write_session_file(session_path, token)) continue;
    return token;
  }
  return {};
}

std::string migrate_legacy_session(const std::filesystem::path& session_path) {
  return migrate_legacy_session(session_path, legacy_session_candidates());
}

std::string load_session_token(const std::filesystem::path& session_path) {
  const auto text = read_utf8_file(session_path);
  std::string token = text ? trim_session_whitespace(*text) : std::string();
  if (!token.empty()) return token;
  return migrate_legacy_session(session_path);
}

CommandResult get_session_token(AppState& state) {
  auto copy = state.session_token.with([](std::string& token) { return token; });
  return CommandResult::success(copy ? std::move(*copy) : std::string());
}

CommandResult set_session_token(AppState& state, const std::string& token) {
  // A token the next start would not read would be lost without a word; the
  // file keeps the one it holds.
  if (token.size() > kSessionFileLimit) return CommandResult::failure("session_token_too_large");
  if (auto error = write_session_file(state.session_path, token)) {
    return CommandResult::failure(std::move(*error));
  }
  const auto stored = state.session_token.with([&](std::string& current) { current = token; });
  if (!stored) return CommandResult::failure("session_lock_failed");
  return CommandResult::success(nullptr);
}

}  // namespace nuvra
