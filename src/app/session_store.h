#pragma once
// The session token kept between runs: "session.txt" in the data folder, and
// the adoption of a token left by the community site's desktop client when
// that file holds none.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_result.h"

namespace nuvra {

struct AppState;

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode White_Space at both ends of valid UTF-8 text.
std::string trim_session_whitespace(std::string_view text);

// The outline of a compact JSON Web Token: 40..8192 bytes, exactly two full
// stops, only [A-Za-z0-9._=-].
bool looks_like_session_token(std::string_view token);

// Where the community client may have left "session.json", in the order they
// are tried: each of the three folder names under $APPDATA, then under
// $LOCALAPPDATA. The variables are taken literally; an unset one adds nothing.
std::vector<std::filesystem::path> legacy_session_candidates();

// Writes the token as the whole content of session_path, through a sibling
// ".part" file (mode 0600) flushed to disk, renamed into place, and the
// folder flushed after it. Answers the I/O error's text of a step up to the
// rename; a failed folder flush after it is written to stderr only.
std::optional<std::string> write_session_file(const std::filesystem::path& session_path, std::string_view token);

// The first candidate whose "token" passes the outline test and could be
// written to session_path; "" when none.
std::string migrate_legacy_session(const std::filesystem::path& session_path,
                                   const std::vector<std::filesystem::path>& candidates);
std::string migrate_legacy_session(const std::filesystem::path& session_path);

// The token to start with: the trimmed content of session_path, else the
// migrated legacy token, else "". Never fails: a file that cannot be read
// (missing, a folder, an I/O error) counts as holding no token.
std::string load_session_token(const std::filesystem::path& session_path);

// The two commands. get answers "" when its lock is poisoned.
CommandResult get_session_token(AppState& state);
CommandResult set_session_token(AppState& state, const std::string& token);

}  // namespace nuvra
