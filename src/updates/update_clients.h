#pragma once
// The HTTP clients of the updater: each request builds one of its own.
#include <chrono>
#include <cstdint>
#include <string>

#include "net/http_client.h"
#include "updates/updater.h"

namespace nuvra::updates {

net::HttpClientBuild build_manifest_client(const UpdaterSettings& settings);
net::HttpClientBuild build_installer_client(const UpdaterSettings& settings);

// Whole milliseconds since 1970-01-01 UTC, rounded down; 0 before that moment.
std::uint64_t unix_millis(std::chrono::system_clock::time_point when);

// "https://<service host>/downloads/nuvra-music-windows-update.json?_ts=<ms>".
std::string manifest_url(const InstallerHosts& hosts, std::uint64_t unix_millis);

}  // namespace nuvra::updates
