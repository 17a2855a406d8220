#include "updates/manifest.h"

#include "common/ascii_text.h"
#include "common/unicode_text.h"

#include "net/web_url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

namespace nuvra::updates {
namespace {

enum Field : int { kVersion = 0, kSetupUrl, kNotes, kSha256, kMandatory, kFieldCount };

std::optional<Field> field_for_key(std::string_view key) {
  if (key == "version") return kVersion;
  if (key == "setupUrl" || key == "installerUrl" || key == "setup_url" || key == "url") return kSetupUrl;
  if (key == "notes" || key == "releaseNotes") return kNotes;
  if (key == "sha256" || key == "setupSha256") return kSha256;
  if (key == "mandatory") return kMandatory;
  return std::nullopt;
}

// A plain parse into a json value keeps the last of two equal keys without a
// word, and alias keys would need a second pass; the SAX events let the
// reader see every key as it comes and refuse a field given twice.
class ManifestReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  std::optional<UpdateManifest> result() const {
    if (!finished_ || !seen_[kVersion]) return std::nullopt;
    return manifest_;
  }

  bool null() override { return scalar(Kind::kOther); }
  bool boolean(bool v) override {
    bool_value_ = v;
    return scalar(Kind::kBool);
  }
  bool number_integer(number_integer_t) override { return scalar(Kind::kOther); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::kOther); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::kOther); }
  bool string(string_t& v) override {
    string_value_ = &v;
    return scalar(Kind::kString);
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      form_ = Form::kObject;
      ++depth_;
      return true;
    }
    return open_nested();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      form_ = Form::kArray;
      ++depth_;
      return true;
    }
    return open_nested();
  }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;  // inside a skipped value
    pending_ = field_for_key(k);
    if (pending_ && seen_[*pending_]) return false;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Form { kNone, kObject, kArray };
  enum class Kind { kString, kBool, kOther };

  // The field that the next value at depth 1 fills, if any.
  std::optional<Field> slot_for_next_value() {
    if (form_ == Form::kObject) return std::exchange(pending_, std::nullopt);
    return next_index_ < kFieldCount ? std::optional<Field>(static_cast<Field>(next_index_)) : std::nullopt;
  }

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // a top-level scalar is no manifest
    if (depth_ > 1) return true;    // part of a skipped value
    if (form_ == Form::kArray && next_index_ >= kFieldCount) return false;
    const auto slot = slot_for_next_value();
    if (form_ == Form::kArray) ++next_index_;
    if (!slot) return true;  // an unknown key's value
    return store(*slot, kind);
  }

  bool store(Field f, Kind kind) {
    if (f == kMandatory) {
      if (kind != Kind::kBool) return false;
      manifest_.mandatory = bool_value_;
    } else {
      if (kind != Kind::kString) return false;
      std::string* target = f == kVersion    ? &manifest_.version
                            : f == kSetupUrl ? &manifest_.setup_url
                            : f == kNotes    ? &manifest_.notes
                                             : &manifest_.sha256;
      *target = std::move(*string_value_);
    }
    seen_[f] = true;
    return true;
  }

  bool open_nested() {
    if (depth_ == 1) {
      // An object or array in a field's place is refused; under an unknown
      // key it is skipped whole.
      if (form_ == Form::kArray) return false;
      if (std::exchange(pending_, std::nullopt)) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) finished_ = true;
    return true;
  }

  Form form_ = Form::kNone;
  int depth_ = 0;
  int next_index_ = 0;
  bool finished_ = false;
  std::optional<Field> pending_;
  std::array<bool, kFieldCount> seen_{};
  UpdateManifest manifest_;
  bool bool_value_ = false;
  string_t* string_value_ = nullptr;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The JSON grammar's number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The JSON reader rejects a whole document for one number beyond the double
// range (1e309), although a value under an unknown key is to be skipped
// whatever it holds. No manifest field takes a number, so such a number is
// read as 0: skipped where it is skipped, refused where a field stands, as
// before. Text inside strings and malformed numbers stay as they are.
std::string with_out_of_range_numbers_as_zero(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  bool in_string = false;
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < body.size()) {
        out += body[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < body.size() && (is_digit(body[end]) || body[end] == '-' || body[end] == '+' || body[end] == '.' ||
                                 body[end] == 'e' || body[end] == 'E'))
      ++end;
    const std::string_view token = body.substr(i, end - i);
    double value = 0;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    if (is_json_number(token) && parsed.ec == std::errc::result_out_of_range) {
      out += '0';
    } else {
      out.append(token);
    }
    i = end;
  }
  return out;
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

enum class UrlVerdict { kInvalid, kNotAllowed, kAllowed };

// The URL is read as the download later reads it (net::parse_web_url), so the
// address that passes this check is the address that is downloaded.
UrlVerdict judge_installer_url(const std::string& url, const InstallerHosts& hosts) {
  const auto parsed = net::parse_web_url(url);
  if (!parsed) return UrlVerdict::kInvalid;
  if (parsed->scheme != "https" || parsed->host.empty() || !hosts.allows(parsed->host)) {
    return UrlVerdict::kNotAllowed;
  }
  return UrlVerdict::kAllowed;
}

}  // namespace

std::optional<UpdateManifest> read_update_manifest(std::string_view body) {
  // The JSON reader skips a leading byte order mark, which is no JSON text.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The JSON reader stops at a NUL byte as at the end of the input, so a
  // document followed by NUL and anything else would pass as one. A NUL
  // belongs nowhere in JSON text (not even raw inside a string).
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text = with_out_of_range_numbers_as_zero(body);
  ManifestReader reader;
  const bool accepted = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!accepted) return std::nullopt;
  return reader.result();
}

std::vector<std::string> InstallerHosts::allowed() const { return {service_host, maker_host, "www." + maker_host}; }

bool InstallerHosts::allows(std::string_view host) const {
  const auto names = allowed();
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return !n.empty() && n == host; });
}

std::string trim_unicode_whitespace(std::string_view text) { return std::string(text::trim_white_space(text)); }

std::optional<std::string> validate_update_manifest(UpdateManifest& manifest, const InstallerHosts& hosts) {
  manifest.version = trim_unicode_whitespace(manifest.version);
  manifest.setup_url = trim_unicode_whitespace(manifest.setup_url);
  manifest.sha256 = ascii::lower(trim_unicode_whitespace(manifest.sha256));

  if (manifest.version.empty() || manifest.setup_url.empty()) return "update_manifest_invalid";
  switch (judge_installer_url(manifest.setup_url, hosts)) {
    case UrlVerdict::kInvalid: return "update_url_invalid";
    case UrlVerdict::kNotAllowed: return "update_url_not_allowed";
    case UrlVerdict::kAllowed: break;
  }
  if (!is_lower_hex_digest(manifest.sha256)) return "update_manifest_missing_sha256";
  return std::nullopt;
}

}  // namespace nuvra::updates
