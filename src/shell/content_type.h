#pragma once
// Content types of served files: recognised from the leading bytes first,
// then from the requested path's extension.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The media type recognised from a file's leading bytes, or nothing.
std::optional<std::string> sniff_content_type(std::string_view data);

// Type from the extension of a requested path; unknown extensions give "text/html".
std::string content_type_for_extension(std::string_view path);

// The app scheme's rule: sniff unless the path ends in ".svg" (and ignore a
// sniffed "text/plain"), else by extension.
std::string app_content_type(std::string_view request_path, std::string_view data);

// Type of a cached audio file from its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string audio_content_type(std::string_view path);

}  // namespace shell
