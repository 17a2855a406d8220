#pragma once
// A folder that holds the user's secrets (session token, downloads) must be
// the user's own and closed to everyone else, also when it was there before
// us: a link planted in its place, or a folder prepared by another user,
// would hand them whatever we write into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace nuvra {

// What open_private_folder lets pass for one folder.
struct PrivateFolderRules {
  // A symbolic link in the folder's place is followed when the link itself
  // is the user's (or root's) and the folder it leads to is the user's own
  // (a folder the user moved to another disk); otherwise any link is
  // refused. The link's owner counts as the kernel's own link protection
  // counts it: in a folder others may write to, another user can plant a
  // link to our folder and turn it elsewhere once we have accepted it.
  bool follow_own_link = false;
  // Where set, a mode that cannot be narrowed (a read-only file system) does
  // not refuse the folder: the failure's text is put here instead.
  std::string* narrowing_failure = nullptr;
};

// Opens the existing folder at path as a private one: refused when its last
// part is a symbolic link (unless the rules follow it) or when it belongs to
// another user; narrowed to 0700 when it grants anything to others. Answers
// the open descriptor (the caller closes it), or -1 with the error text,
// which names the folder as `what` ("update folder").
inline int open_private_folder(const std::filesystem::path& path, const std::string& what, std::string& error,
                               const PrivateFolderRules& rules = {}) {
  const auto errno_text = [&](const std::string& operation, int err) {
    return operation + " " + path.string() + ": " + std::generic_category().message(err);
  };
  const int follow = rules.follow_own_link ? 0 : O_NOFOLLOW;
  // What stands in the folder's place, as the open below is about to find it.
  struct stat entry {};
  const bool entry_known = rules.follow_own_link && ::lstat(path.c_str(), &entry) == 0;
  const bool is_link = entry_known && S_ISLNK(entry.st_mode);
  if (is_link && entry.st_uid != ::geteuid() && entry.st_uid != 0) {
    error = what + " " + path.string() + " is a symbolic link of another user";
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
  if (fd < 0) {
    const int err = errno;
    struct stat link {};
    error = !rules.follow_own_link && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
                ? what + " " + path.string() + " is a symbolic link"
                : errno_text("cannot open " + what, err);
    return -1;
  }
  // The entry that was opened must be the one that was checked: a link put
  // in its place meanwhile is someone else's doing.
  struct stat opened {};
  const bool unchanged = !rules.follow_own_link ||
                         (entry_known && ::lstat(path.c_str(), &opened) == 0 && opened.st_dev == entry.st_dev &&
                          opened.st_ino == entry.st_ino && opened.st_uid == entry.st_uid);
  struct stat st {};
  if (!unchanged) {
    error = what + " " + path.string() + " changed while it was being opened";
  } else if (::fstat(fd, &st) != 0) {
    error = errno_text("cannot inspect " + what, errno);
  } else if (st.st_uid != ::geteuid()) {
    error = what + " " + path.string() + " belongs to another user";
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    const std::string failure = errno_text("cannot make " + what + " private", errno);
    if (rules.narrowing_failure) {
      *rules.narrowing_failure = failure;
      return fd;
    }
    error = failure;
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace nuvra
