#pragma once
// File work of the installer download, done through a held descriptor of the
// private update folder so that no link planted in or above it redirects a
// write.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace nuvra::updates {

// An open file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The per-user update folder, opened after it was created (0700, with its
// missing parents) and found to be a real directory owned by this user.
class UpdateFolder {
 public:
  // Answers the folder, or the error text.
  static std::optional<UpdateFolder> open(const std::filesystem::path& path, std::string& error);

  const std::filesystem::path& path() const { return path_; }

  // Removes `name` in the folder; a missing file is no error.
  void remove(const std::string& name) const;
  // Opens `name` for writing with mode 0600: created or truncated, never
  // through a link.
  std::optional<UniqueFd> create_part(const std::string& name, std::string& error) const;
  // Moves `from` over `to` inside the folder.
  bool rename(const std::string& from, const std::string& to, std::string& error) const;
  // Flushes the folder's entries (a rename) to disk.
  bool sync(std::string& error) const;

 private:
  UpdateFolder(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Writes all of `bytes`, repeating writes the system interrupts.
bool write_all(int fd, std::span<const char> bytes, std::string& error);

// Text of the current errno for an operation on `what`.
std::string errno_text(const std::string& operation, const std::filesystem::path& what, int err);

}  // namespace nuvra::updates
