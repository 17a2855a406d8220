#pragma once
// The update panel's state record, the texts the download shows in it and the
// scripts that hand records to the page.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nuvra::updates {

struct UpdatePanelState {
  std::string status;
  std::uint64_t progress = 0;
  bool busy = false;
  std::string primary_label;
  std::string primary_action;  // "install", "retry" or empty

  bool operator==(const UpdatePanelState&) const = default;

  // Keys come out in byte order: busy, primaryAction, primaryLabel, progress, status.
  nlohmann::json to_json() const;

  static UpdatePanelState starting();
  static UpdatePanelState receiving(std::uint64_t received, std::uint64_t announced_length);
  static UpdatePanelState verifying();
  static UpdatePanelState verified();
  static UpdatePanelState failed(std::string_view error);
};

// Bytes as mebibytes with exactly one decimal after a point, whatever the
// locale says (ties go to the even digit): 262144 -> "0.2".
std::string format_mebibytes(std::uint64_t bytes);

// "Скачано 1.5 из 10.0 МБ", or "Скачано 1.5 МБ" without an announced length.
std::string byte_count_text(std::uint64_t received, std::uint64_t announced_length);

// Percent of the announced length, rounded down and held at 99 until the
// installer is verified; 0 when no length was announced.
std::uint64_t download_progress(std::uint64_t received, std::uint64_t announced_length);

// Compact JSON with its keys in order and UTF-8 left unescaped; invalid UTF-8
// in a text (an odd file-system message) is replaced rather than dropping the
// whole record.
std::string compact_json(const nlohmann::json& value);

// Calls the page's panel callback with the record, where the page defines it.
std::string update_state_script(const UpdatePanelState& state);

// Calls the page's update prompt with a check result, where the page defines it.
std::string update_prompt_script(const nlohmann::json& check_result);

}  // namespace nuvra::updates
