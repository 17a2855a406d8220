#pragma once
// Deployment settings compiled into the executable. The shipped client takes
// them from the build's settings and has no run-time switch for them; the
// test client (nuvra-music-test) reads a few from its environment so that
// the end-to-end tests can point it at stand-in servers on loopback.
#include <string>
#include <vector>

namespace nuvra {

struct BuildSettings {
  std::string service_host;                  // host of the API root
  std::string community_host;                // the service's community site
  std::string store_community_host;          // the game store's community site
  std::string store_host;                    // the game store's store site
  std::string maker_host;                    // the maker's site (installers)
  std::string api_root;                      // "https://<service host>/" (test build: may carry a port)
  std::string ca_bundle_pem;                 // the trust compiled in (test build: the test CA)
  std::vector<std::string> curl_connect_to;  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"; test build only
  bool test_build = false;
};

// Built once, on first use; safe from any thread after that.
const BuildSettings& build_settings();

}  // namespace nuvra
