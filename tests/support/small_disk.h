#pragma once
// A folder that holds only a few bytes, for tests of what a full disk does.
//
// Where the process may mount (root or CAP_SYS_ADMIN), it is a tmpfs of the
// given size mounted on a fresh temporary folder: writes past it fail with
// ENOSPC, as on a full data disk. Elsewhere it is a plain temporary folder and
// the process's file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) stands in for
// the full disk for the life of the object: writes past it fail with EFBIG.
// One SmallDisk at a time per process.
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nuvra::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvra-small-disk-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) == 0;
    if (mounted_) return;
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit limit = old_limit_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
  }
  ~SmallDisk() {
    std::error_code ec;
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &old_limit_);
      ::signal(SIGXFSZ, old_signal_);
      std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::remove(path_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The error text of a write that does not fit.
  std::string full_error() const { return std::generic_category().message(mounted_ ? ENOSPC : EFBIG); }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  rlimit old_limit_{};
  sighandler_t old_signal_ = SIG_DFL;
};

}  // namespace nuvra::test
