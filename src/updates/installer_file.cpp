/*
 * Implements the update folder's file work through one held directory descriptor. open creates the
 * folder path with private modes. Every later remove, create, rename and sync then names its
 * entries relative to that descriptor. UniqueFd owns each descriptor and closes it on destruction
 * or reassignment. write_all and errno_text supply the write loop and the error texts.
 */
#include "updates/installer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/private_folder.h"

namespace nuvra::updates {

// Self-assignment is skipped; otherwise the descriptor would be closed and then kept.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string errno_text(const std::string& operation, const std::filesystem::path& what, int err) {
  return operation + " " + what.string() + ": " + std::generic_category().message(err);
}

namespace {

// mkdir -p with 0700 for every folder it creates; existing ones are left as
// they are (their owner decides).
bool create_private_dirs(const std::filesystem::path& path, std::string& error) {
  std::filesystem::path built;
  for (const auto& part : path) {
    built /= part;
    // Walks the components from the root, so /a/b tries /, /a and /a/b. An entry that already
    // exists passes here, whatever kind of entry it is.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      error = errno_text("cannot create folder", built, errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<UpdateFolder> UpdateFolder::open(const std::filesystem::path& path, std::string& error) {
  if (path.empty() || !path.is_absolute()) {
    error = "update folder is not an absolute path";
    return std::nullopt;
  }
  if (!create_private_dirs(path, error)) return std::nullopt;
  UniqueFd fd(open_private_folder(path, "update folder", error));
  if (!fd) return std::nullopt;
  return UpdateFolder(path, std::move(fd));
}

// Failure is ignored. Flag 0 removes only non-directories.
void UpdateFolder::remove(const std::string& name) const { ::unlinkat(fd_.get(), name.c_str(), 0); }

std::optional<UniqueFd> UpdateFolder::create_part(const std::string& name, std::string& error) const {
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    error = errno_text("cannot open", path_ / name, errno);
    return std::nullopt;
  }
  return fd;
}

bool UpdateFolder::rename(const std::string& from, const std::string& to, std::string& error) const {
  // Both names resolve against the same held descriptor, and renameat replaces an existing target
  // in one step.
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) {
    error = errno_text("cannot move installer to", path_ / to, errno);
    return false;
  }
  return true;
}

bool UpdateFolder::sync(std::string& error) const {
  if (::fsync(fd_.get()) != 0) {
    error = errno_text("cannot flush update folder", path_, errno);
    return false;
  }
  return true;
}

bool write_all(int fd, std::span<const char> bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot write installer: " + std::generic_category().message(errno);
      return false;
    }
    // A write that accepts nothing would otherwise loop forever.
    if (n == 0) {
      error = "cannot write installer: no bytes accepted";
      return false;
    }
    // A short write only advances past the bytes taken, and the loop tries the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace nuvra::updates
