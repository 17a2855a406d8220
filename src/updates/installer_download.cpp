#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include <algorithm>
#include <memory>

#include "common/hex.h"
#include "net/http_client.h"
#include "net/web_url.h"
#include "updates/installer_file.h"
#include "updates/panel_state.h"
#include "updates/update_clients.h"
#include "updates/updater.h"
#include "updates/version.h"

namespace nuvra::updates {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }
  void update(std::span<const char> bytes) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
  }
  // 64 lower-case hex digits, or nothing when the library failed.
  std::optional<std::string> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) return std::nullopt;
    return lower_hex(std::span<const unsigned char>(digest, length));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
  bool ok_ = false;
};

void push_update_state(const MainWindowScript& push, const UpdatePanelState& state) {
  if (push) push(update_state_script(state));
}

// The manifest this download works on: a stored one that is newer, else the
// one a fresh check stores. The copy is the download's own, so later checks
// replacing the stored manifest do not touch it.
std::variant<UpdateManifest, std::string> settle_release(Updater& updater) {
  const auto stored = updater.state().with([](UpdateState& s) { return s.manifest; });
  if (!stored) return std::string("update_lock");
  if (*stored && is_newer_version((*stored)->version)) return **stored;

  const CommandResult check = fetch_update_manifest(updater);
  if (!check.ok) return check.error;
  if (!check.value.value("updateAvailable", false)) return std::string("no_update_available");
  const auto fresh = updater.state().with([](UpdateState& s) { return s.manifest; });
  if (!fresh) return std::string("update_lock");
  if (!*fresh) return std::string("update_manifest_missing");
  return **fresh;
}

CommandResult fail(std::string error) { return CommandResult::failure(std::move(error)); }

// Everything between taking and giving back the download flag.
CommandResult run_download(Updater& updater, const MainWindowScript& push) {
  auto settled = settle_release(updater);
  if (auto* error = std::get_if<std::string>(&settled)) return fail(std::move(*error));
  const UpdateManifest release = std::get<UpdateManifest>(std::move(settled));

  push_update_state(push, UpdatePanelState::starting());

  // The version becomes part of a file name: only a plain release text may,
  // so nothing can be written outside the update folder.
  const auto installer_name = installer_file_name(release.version);
  if (!installer_name) return fail("update_version_invalid");
  const std::string part_name = *installer_name + ".part";

  const auto built = build_installer_client(updater.settings());
  if (!built.client) return fail(built.error);

  std::optional<UpdateFolder> folder;
  std::optional<UniqueFd> part;
  Sha256 digest;
  std::uint64_t announced = 0;
  std::uint64_t received = 0;

  net::GetHandlers handlers;
  handlers.on_head = [&](const net::ResponseHead& head) -> std::optional<std::string> {
    if (head.status >= 400 && head.status <= 599) return net::http_status_error_text(head.status);
    announced = head.content_length.value_or(0);
    std::string error;
    folder = UpdateFolder::open(updater.settings().update_folder, error);
    if (!folder) return error;
    folder->remove(part_name);
    part = folder->create_part(part_name, error);
    if (!part) return error;
    return std::nullopt;
  };
  handlers.on_body = [&](std::span<const char> piece) -> std::optional<std::string> {
    if (!part) return std::string("installer body arrived before its headers");
    std::string error;
    if (!write_all(part->get(), piece, error)) return error;
    digest.update(piece);
    received += piece.size();
    push_update_state(push, UpdatePanelState::receiving(received, announced));
    return std::nullopt;
  };
  // The address as the manifest check read it (spaces sent as %20).
  const auto target = net::parse_web_url(release.setup_url);
  const std::string& url = target ? target->request_url : release.setup_url;
  // A failed download leaves no partial installer: nothing else would ever
  // remove it, and on a full disk it holds the last free bytes. Only the
  // file this call created goes (the flag keeps any other download away).
  const auto drop_part = [&] {
    if (!part) return;
    part.reset();
    folder->remove(part_name);
  };
  if (auto error = built.client->get(url, handlers)) {
    drop_part();
    return fail(std::move(*error));
  }
  if (!folder || !part) return fail("installer download ended without a response");
  // On disk before it gets its final name, so that a power cut never leaves
  // a short installer there.
  if (::fsync(part->get()) != 0) {
    const int err = errno;
    drop_part();
    return fail(errno_text("cannot flush", folder->path() / part_name, err));
  }

  push_update_state(push, UpdatePanelState::verifying());
  const auto actual = digest.finish();
  if (!actual) return fail("cannot compute the installer digest");
  if (*actual != release.sha256) {
    part.reset();
    folder->remove(part_name);
    return fail("update_hash_mismatch");
  }

  // Only a verified file may be started.
  if (::fchmod(part->get(), 0700) != 0) {
    return fail(errno_text("cannot make installer executable", folder->path() / part_name, errno));
  }
  folder->remove(*installer_name);
  std::string error;
  if (!folder->rename(part_name, *installer_name, error)) return fail(std::move(error));
  if (!folder->sync(error)) return fail(std::move(error));

  const std::filesystem::path installer_path = folder->path() / *installer_name;
  const auto recorded = updater.state().with([&](UpdateState& s) { s.downloaded_path = installer_path; });
  if (!recorded) return fail("update_lock");

  push_update_state(push, UpdatePanelState::verified());
  return CommandResult::success(UpdateDownloadResult{true, installer_path.string(), true}.to_json());
}

}  // namespace

nlohmann::json UpdateDownloadResult::to_json() const {
  return nlohmann::json{{"ok", ok}, {"path", path}, {"ready", ready}};
}

std::optional<std::string> installer_file_name(std::string_view version) {
  const bool plain = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '+';
  });
  if (!plain) return std::nullopt;
  return "NUVRA-Music-Setup-" + std::string(version) + "-x64.exe";
}

CommandResult download_update(Updater& updater, std::string_view window_label, const MainWindowScript& push) {
  if (window_label != kMainWindowLabel) return fail("window_not_allowed");
  const auto claimed = updater.state().with([](UpdateState& s) {
    if (s.downloading) return false;
    s.downloading = true;
    return true;
  });
  if (!claimed) return fail("update_lock");
  if (!*claimed) return fail("update_download_busy");

  CommandResult result;
  try {
    result = run_download(updater, push);
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  // A poisoned lock leaves the flag set: nothing can be trusted about it.
  updater.state().with([](UpdateState& s) { s.downloading = false; });
  if (!result.ok) push_update_state(push, UpdatePanelState::failed(result.error));
  return result;
}

}  // namespace nuvra::updates
