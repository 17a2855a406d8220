/*
 * Defines the AppState constructor, which moves each argument into its member and builds the audio
 * cache in place from the cache folder, the shared HTTP client and the stream hosts.
 */
#include "app/app_state.h"

namespace nuvra {

AppState::AppState(std::string initial_token, std::filesystem::path session_file, std::filesystem::path cache_dir,
                   net::SharedHttpClient http_client, cache::StreamHosts stream_hosts,
                   updates::UpdaterSettings updater_settings)
    : session_token(std::move(initial_token)),
      session_path(std::move(session_file)),
      cache(std::move(cache_dir), std::move(http_client), std::move(stream_hosts)),
      update(std::move(updater_settings)) {}

}  // namespace nuvra
