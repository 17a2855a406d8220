#pragma once
// Serves the files of one folder (the audio cache) to the web view over
// loopback HTTP. WebKitGTK's media loader plays only http(s), blob, data and
// file addresses, never a custom scheme, so the shell's file scheme is this
// endpoint: 127.0.0.1 on an ephemeral port, every path under a secret prefix
// drawn per run, the Host header checked, GET and HEAD only, Range support.
//
// The server runs on a thread of its own with its own GMainContext, so a
// large or slow response never blocks the GTK main loop and the endpoint can
// be used by code that runs no GLib loop at all (tests).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace shell {

class FileEndpoint {
 public:
  // Binds and starts serving scope_dir (which must exist). On failure returns
  // null and, when error is given, stores the reason there.
  static std::unique_ptr<FileEndpoint> start(const std::filesystem::path& scope_dir, std::string* error = nullptr);

  // "http://127.0.0.1:<port>/<secret>/<percent-encoded path relative to scope>"
  // for a path lexically inside the scope (absolute, or relative to the
  // scope); nothing for a path outside it. Whether the file exists is decided
  // when it is requested.
  std::optional<std::string> url_for(const std::filesystem::path& file) const;

  // "http://127.0.0.1:<port>/<secret>/": every URL of this endpoint starts so.
  std::string base_url() const;
  std::uint16_t port() const;
  const std::filesystem::path& scope() const;

  ~FileEndpoint();
  FileEndpoint(const FileEndpoint&) = delete;
  FileEndpoint& operator=(const FileEndpoint&) = delete;

  struct Impl;

 private:
  explicit FileEndpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
