/*
 * Helpers for the application tests. write_file creates missing parent folders, and read_file
 * tells a file that cannot be opened (nullopt) from an empty one. ScopedEnv sets or unsets an
 * environment variable and restores it on destruction. make_state builds an AppState whose
 * session.txt and audio-cache both sit in the given data folder.
 */
#pragma once
// Small helpers shared by the application-layer tests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "support/temp_folder.h"

namespace nuvra::testing_support {

using nuvra::test::TempFolder;

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads in binary mode, so bytes come back exactly as stored.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the setenv or unsetenv that follows may change the string
    // getenv pointed to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it was unset before. Objects on the same
  // name must therefore be destroyed in reverse order of creation.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::unique_ptr<AppState> make_state(const std::filesystem::path& data_dir, std::string token = "") {
  return std::make_unique<AppState>(std::move(token), data_dir / "session.txt", data_dir / "audio-cache", nullptr,
                                    cache::StreamHosts{}, updates::UpdaterSettings{});
}

}  // namespace nuvra::testing_support
