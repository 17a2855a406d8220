/*
 * Chooses Content-Type values. sniff_content_type inspects leading bytes: RIFF and ftyp containers
 * first, then a table of binary signatures, then HTML markup. content_type_for_extension and
 * audio_content_type map file extensions. app_content_type, used for packed app files, prefers the
 * sniffed type over the extension except for SVG.
 */
#include "shell/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "common/ascii_text.h"

namespace shell {
namespace {

bool starts_with_bytes(std::string_view data, std::size_t offset, std::string_view magic) {
  return data.size() >= offset + magic.size() && data.substr(offset, magic.size()) == magic;
}

// Leading markup that identifies an HTML document, matched case-insensitively
// after leading white space and followed by a space or ">".
constexpr std::array<std::string_view, 18> kHtmlOpeners = {
    "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
    "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--", "<meta"};

// Example: "  <HTML lang=en>" skips the spaces, lowercases to "<html lang=en>" and matches "<html"
// followed by a space. "<pre>" fails, because "<p" is followed by "r".
bool looks_like_html(std::string_view data) {
  std::size_t i = 0;
  // A UTF-8 byte-order mark may precede the markup.
  if (starts_with_bytes(data, 0, "\xEF\xBB\xBF")) i = 3;
  while (i < data.size() &&
         (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r' || data[i] == '\f'))
    ++i;
  // Only 16 bytes are examined, so an opener and the character after it must fit within them;
  // "<!doctype html" (14 characters) does.
  const std::string head = nuvra::ascii::lower(data.substr(i, 16));
  for (std::string_view opener : kHtmlOpeners) {
    // Requiring more characters than the opener guarantees there is a next character to test.
    if (head.size() > opener.size() && head.compare(0, opener.size(), opener) == 0) {
      const char next = head[opener.size()];
      if (next == ' ' || next == '>') return true;
    }
  }
  return false;
}

struct Magic {
  std::size_t offset;
  std::string_view bytes;
  const char* type;
};

// Signatures of the common binary formats a web page serves.
const Magic kMagic[] = {
    {0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    {0, "\xFF\xD8\xFF", "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {0, "BM", "image/bmp"},
    {0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    {0, std::string_view("\x00\x01\x00\x00\x00", 5), "application/font-sfnt"},  // TrueType outlines
    {0, "OTTO", "application/font-sfnt"},                                       // CFF outlines
    {0, "wOFF", "application/font-woff"},
    {0, "wOF2", "application/font-woff"},
    {0, "%PDF-", "application/pdf"},
    {0,
     std::string_view("\x00"
                      "asm",
                      4),
     "application/wasm"},
    {0, std::string_view("\x1F\x8B\x08", 3), "application/gzip"},
    {0, std::string_view("PK\x03\x04", 4), "application/zip"},
    {0, "ID3", "audio/mpeg"},
    {0, "OggS", "audio/ogg"},
    {0, "fLaC", "audio/x-flac"},
    {0, std::string_view("\x1A\x45\xDF\xA3", 4), "video/webm"},
};

}  // namespace

std::optional<std::string> sniff_content_type(std::string_view data) {
  // RIFF containers name their form at offset 8.
  if (starts_with_bytes(data, 0, "RIFF") && data.size() >= 12) {
    if (starts_with_bytes(data, 8, "WEBP")) return "image/webp";
    if (starts_with_bytes(data, 8, "WAVE")) return "audio/x-wav";
    if (starts_with_bytes(data, 8, "AVI ")) return "video/x-msvideo";
  }
  // ISO base media: a "ftyp" box first.
  if (starts_with_bytes(data, 4, "ftyp") && data.size() >= 12) {
    const std::string_view brand = data.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "M4A ") return "audio/m4a";
    // Any brand other than the AVIF and M4A ones is reported as video/mp4.
    return "video/mp4";
  }
  // The first matching signature wins, and HTML is tried only after every binary signature has
  // failed.
  for (const Magic& m : kMagic) {
    if (starts_with_bytes(data, m.offset, m.bytes)) return std::string(m.type);
  }
  if (looks_like_html(data)) return "text/html";
  return std::nullopt;
}

std::string content_type_for_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // The extension is everything after the last dot of the whole path, lowercased: "v1.2/app" gives
  // "2/app", and a path with no dot gives an empty one.
  const std::string ext = dot == std::string_view::npos ? std::string() : nuvra::ascii::lower(path.substr(dot + 1));
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  if (ext == "html") return "text/html";
  // Any other extension, and an empty one, is served as text/html.
  return "text/html";
}

std::string app_content_type(std::string_view request_path, std::string_view data) {
  // The ".svg" test is case-sensitive on the request path. SVG skips sniffing because its text can
  // begin with markup such as "<!-- ", which looks_like_html would take for HTML; it gets
  // image/svg+xml from its extension instead.
  const bool svg = request_path.size() >= 4 && request_path.substr(request_path.size() - 4) == ".svg";
  if (!svg) {
    if (auto sniffed = sniff_content_type(data); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return content_type_for_extension(request_path);
}

std::string audio_content_type(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Only the last path segment's extension counts: in "dir.v2/track", the name "track" has no dot,
  // so the answer is application/octet-stream.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = nuvra::ascii::lower(name.substr(dot + 1));
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "m4a" || ext == "mp4") return "audio/mp4";
  if (ext == "aac") return "audio/aac";
  if (ext == "ogg" || ext == "oga" || ext == "opus") return "audio/ogg";
  if (ext == "webm") return "audio/webm";
  if (ext == "flac") return "audio/flac";
  if (ext == "wav") return "audio/wav";
  return "application/octet-stream";
}

}  // namespace shell
