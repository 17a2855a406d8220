#include "updates/update_clients.h"

namespace nuvra::updates {
namespace {

net::HttpClientBuild build_with(net::HttpClientOptions options, const UpdaterSettings& settings,
                                const std::optional<std::chrono::milliseconds>& timeout) {
  options.connect_to = settings.connect_to;
  if (timeout) options.total_timeout = *timeout;
  return net::HttpClient::build(std::move(options));
}

}  // namespace

net::HttpClientBuild build_manifest_client(const UpdaterSettings& settings) {
  return build_with(net::manifest_client_options(settings.trust_pem), settings, settings.manifest_timeout);
}

net::HttpClientBuild build_installer_client(const UpdaterSettings& settings) {
  return build_with(net::installer_client_options(settings.trust_pem), settings, settings.installer_timeout);
}

}  // namespace nuvra::updates
