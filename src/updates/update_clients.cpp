/*
 * Builds a fresh HTTP client per request for the manifest check and for the installer download.
 * Each starts from its net profile with the trusted roots; build_with then applies the shared
 * routes, connect time-out and whole-exchange time-out.
 */
#include "updates/update_clients.h"

namespace nuvra::updates {
namespace {

net::HttpClientBuild build_with(net::HttpClientOptions options, const UpdaterSettings& settings,
                                const std::optional<std::chrono::milliseconds>& timeout) {
  options.connect_to = settings.connect_to;
  // An unset setting keeps the profile's own value.
  if (settings.connect_timeout) options.connect_timeout = *settings.connect_timeout;
  if (timeout) options.total_timeout = *timeout;
  return net::HttpClient::build(std::move(options));
}

}  // namespace

net::HttpClientBuild build_manifest_client(const UpdaterSettings& settings) {
  return build_with(net::manifest_client_options(settings.trust_pem), settings, settings.manifest_timeout);
}

net::HttpClientBuild build_installer_client(const UpdaterSettings& settings) {
  net::HttpClientOptions options = net::installer_client_options(settings.trust_pem);
  // Only the installer client takes the stall and slow-transfer limits.
  if (settings.installer_stall_timeout) options.stall_timeout = *settings.installer_stall_timeout;
  if (settings.installer_slow_window) options.slow_window = *settings.installer_slow_window;
  return build_with(std::move(options), settings, settings.installer_timeout);
}

}  // namespace nuvra::updates
