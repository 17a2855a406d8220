#pragma once
// The release manifest as the client reads it, its normalisation and the
// checks it must pass before the updater relies on it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::updates {

struct UpdateManifest {
  std::string version;
  std::string setup_url;
  std::string notes;
  std::string sha256;
  bool mandatory = false;

  bool operator==(const UpdateManifest&) const = default;
};

// Reads the whole response body as one manifest document, in object or array
// form. Answers nothing when the document is rejected (malformed JSON, a field
// given twice, a value of the wrong type, no version, trailing content...).
std::optional<UpdateManifest> read_update_manifest(std::string_view body);

// The three host names an installer may be fetched from: the service host, the
// maker's bare host and its "www." host.
struct InstallerHosts {
  std::string service_host;
  std::string maker_host;

  std::vector<std::string> allowed() const;
  bool allows(std::string_view host) const;
};

// Normalises the manifest in place and checks it. Answers the first failing
// code ("update_manifest_invalid", "update_url_invalid",
// "update_url_not_allowed", "update_manifest_missing_sha256"), or nothing when
// the manifest may be used.
std::optional<std::string> validate_update_manifest(UpdateManifest& manifest, const InstallerHosts& hosts);

// White space in the Unicode sense removed at both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace nuvra::updates
