/*
 * Finds the per-user update folder from XDG_CACHE_HOME, then HOME, then the password database,
 * taking only absolute paths.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "updates/updater.h"

namespace nuvra::updates {

std::filesystem::path default_update_folder() {
  std::filesystem::path cache;
  // A relative XDG_CACHE_HOME is invalid by the base-directory rules and ignored.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    cache = xdg;
  } else {
    std::filesystem::path home;
    if (const char* env_home = std::getenv("HOME"); env_home && env_home[0] == '/') {
      home = env_home;
    } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
      home = pw->pw_dir;
    }
    // With no absolute home there is no folder; the caller gets an empty path.
    if (home.empty()) return {};
    cache = home / ".cache";
  }
  return cache / NUVRA_IDENTIFIER / "NUVRA Music Updates";
}

}  // namespace nuvra::updates
