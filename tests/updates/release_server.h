/*
 * Serves update manifests and installers to the updater tests from one HTTPS server, with every
 * test host name resolving to it. The test thread sets the manifest, installers and redirects
 * under a mutex while the server thread reads them. Requests are answered by redirect first, then
 * manifest, then installer, else 404. publish writes an installer together with a matching
 * manifest, and settings points an updater at this server.
 */
#pragma once
// A stand-in release server for the updater tests: the manifest on the
// service host and installers under "/setup/", with every test name routed to
// one HTTPS server on loopback.
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/https_test_server.h"
#include "updates/updater.h"

namespace nuvra::updates::testing {

// Produces lowercase hex, high nibble first for each byte, which matches the digest form the
// manifest validator expects.
inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

// announce_length chooses between a fixed Content-Length and chunked framing with no announced
// length.
struct Installer {
  std::string bytes;
  bool announce_length = true;
};

class ReleaseServer {
 public:
  // server_ is declared last, so the mutex and maps used by serve are constructed before the
  // server can deliver a request.
  ReleaseServer()
      : server_([this](const nuvra::test::HttpRequest& req, nuvra::test::Response& res) { serve(req, res); }) {}

  void set_manifest(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
  }
  void set_installer(const std::string& path, Installer installer) {
    std::lock_guard lock(mutex_);
    installers_[path] = std::move(installer);
  }
  void set_redirect(const std::string& path, std::string location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = std::move(location);
  }
  // A manifest that names /setup/<version>.exe on the service host.
  std::string publish(const std::string& version, const Installer& installer, const std::string& notes = "") {
    const std::string path = "/setup/" + version + ".exe";
    set_installer(path, installer);
    // The manifest names the installer on the service host with the digest of its exact bytes, so
    // it passes validation.
    nlohmann::json doc{{"version", version},
                       {"setupUrl", "https://music.nuvra.test" + path},
                       {"notes", notes},
                       {"sha256", sha256_hex(installer.bytes)}};
    set_manifest(doc.dump());
    return path;
  }

  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    // rfind with position 0 tests for a prefix; targets are matched with their query strings
    // included.
    for (const auto& r : server_.requests()) n += r.target.rfind(prefix, 0) == 0;
    return n;
  }

  // Returns the same two hosts as the manifest tests, trusts the test CA, and routes every name to
  // this server.
  UpdaterSettings settings(const std::filesystem::path& folder) const {
    UpdaterSettings s;
    s.hosts = {"music.nuvra.test", "kelmora.test"};
    s.update_folder = folder;
    s.trust_pem = nuvra::test::default_test_pki().ca_pem;
    s.connect_to = server_.connect_to_all();
    return s;
  }

  nuvra::test::HttpsTestServer& server() { return server_; }

 private:
  void serve(const nuvra::test::HttpRequest& req, nuvra::test::Response& res) {
    // The query is dropped, so paths with any query string map to the same entry.
    const std::string path = req.target.substr(0, req.target.find('?'));
    std::unique_lock lock(mutex_);
    if (auto r = redirects_.find(path); r != redirects_.end()) {
      const std::string location = r->second;
      // Values are copied under the lock and the lock is released before replying, so network
      // writes never hold the mutex.
      lock.unlock();
      res.redirect(302, location);
      return;
    }
    if (path == kManifestPath) {
      const std::string body = manifest_;
      const int status = manifest_status_;
      lock.unlock();
      res.reply(status, body, {{"Content-Type", "application/json"}});
      return;
    }
    auto it = installers_.find(path);
    if (it == installers_.end()) {
      lock.unlock();
      res.reply(404, "");
      return;
    }
    const Installer installer = it->second;
    lock.unlock();
    if (installer.announce_length) {
      res.head(200, {{"Content-Type", "application/octet-stream"}}, installer.bytes.size(),
               nuvra::test::Framing::fixed);
    } else {
      res.head(200, {{"Content-Type", "application/octet-stream"}}, std::nullopt, nuvra::test::Framing::chunked);
    }
    // Several pieces, so the client sees the body arrive in parts.
    const std::size_t piece = 256 * 1024;
    for (std::size_t at = 0; at < installer.bytes.size(); at += piece) {
      // Sending stops as soon as a write fails.
      if (!res.send(std::string_view(installer.bytes).substr(at, piece))) return;
    }
  }

  mutable std::mutex mutex_;
  // The default "{}" has no version, so the reader rejects it until a test sets a manifest.
  std::string manifest_ = "{}";
  int manifest_status_ = 200;
  std::map<std::string, Installer> installers_;
  std::map<std::string, std::string> redirects_;
  nuvra::test::HttpsTestServer server_;
};

}  // namespace nuvra::updates::testing
