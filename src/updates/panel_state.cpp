/*
 * Builds the update panel's state record for each phase of a download and turns records into
 * script calls for the page. The factories fill the five fields; receiving derives its text and
 * percent from byte counts through byte_count_text and download_progress, which share
 * format_mebibytes. to_json makes the record an object, compact_json prints it on one line, and
 * the two script builders wrap that JSON in a guarded call to a page callback.
 */
#include "updates/panel_state.h"

#include <array>
#include <charconv>
#include <limits>

namespace nuvra::updates {

nlohmann::json UpdatePanelState::to_json() const {
  return nlohmann::json{{"status", status},
                        {"progress", progress},
                        {"busy", busy},
                        {"primaryLabel", primary_label},
                        {"primaryAction", primary_action}};
}

UpdatePanelState UpdatePanelState::starting() { return {"Начинаем загрузку…", 0, true, "", ""}; }

// Busy with an empty label and action, so the page shows no button while bytes arrive.
UpdatePanelState UpdatePanelState::receiving(std::uint64_t received, std::uint64_t announced_length) {
  return {byte_count_text(received, announced_length), download_progress(received, announced_length), true, "", ""};
}

UpdatePanelState UpdatePanelState::verifying() { return {"Проверяем целостность…", 100, true, "", ""}; }

UpdatePanelState UpdatePanelState::verified() {
  return {"Обновление скачано и проверено.", 100, false, "Перезапустить и обновить", "install"};
}

UpdatePanelState UpdatePanelState::failed(std::string_view error) {
  return {"Не удалось загрузить обновление: " + std::string(error), 0, false, "Повторить", "retry"};
}

std::string format_mebibytes(std::uint64_t bytes) {
  // Dividing by 2^20 gives mebibytes: 1572864 bytes becomes 1.5.
  const double mebibytes = static_cast<double>(bytes) / 1048576.0;
  std::array<char, 64> buf{};
  // to_chars is locale-independent and rounds the exact binary value, so an
  // exact tie such as 0.25 goes to the even digit.
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), mebibytes, std::chars_format::fixed, 1);
  // When the conversion fails the text falls back to "0.0" rather than an empty string.
  return ec == std::errc() ? std::string(buf.data(), end) : std::string("0.0");
}

std::string byte_count_text(std::uint64_t received, std::uint64_t announced_length) {
  std::string text = "Скачано " + format_mebibytes(received);
  if (announced_length > 0) text += " из " + format_mebibytes(announced_length);
  return text + " МБ";
}

std::uint64_t download_progress(std::uint64_t received, std::uint64_t announced_length) {
  if (announced_length == 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // A received count above max/100 would wrap when multiplied, so the product saturates instead.
  // Example: 5242880 of 10485760 bytes gives 524288000 / 10485760 = 50.
  const std::uint64_t scaled = received > kMax / 100 ? kMax : received * 100;
  const std::uint64_t percent = scaled / announced_length;
  // Capped at 99 even when received reaches or passes the announced length, so only verifying()
  // and verified() show 100.
  return percent < 99 ? percent : 99;
}

std::string compact_json(const nlohmann::json& value) {
  // Indent -1 prints on one line, ensure_ascii false keeps UTF-8 bytes raw, and replace puts
  // U+FFFD in for bad sequences instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string update_state_script(const UpdatePanelState& state) {
  // The && guard skips the call when the page has not defined the callback, so the script throws
  // nothing.
  return "window.onNuvraMusicDesktopUpdateState&&window.onNuvraMusicDesktopUpdateState(" +
         compact_json(state.to_json()) + ");";
}

std::string update_prompt_script(const nlohmann::json& check_result) {
  return "window.__nuvraMusicPromptDesktopUpdate&&window.__nuvraMusicPromptDesktopUpdate(" +
         compact_json(check_result) + ");";
}

}  // namespace nuvra::updates
