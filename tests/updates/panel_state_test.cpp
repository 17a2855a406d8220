/*
 * Tests how the update panel state renders into status text, progress, JSON records and the
 * scripts pushed to the page. Byte counts appear as mebibytes with one decimal and a point
 * whatever the locale, progress stays below 100 until verification, and records keep their keys in
 * alphabetical order.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <limits>

#include "updates/panel_state.h"

namespace nuvra::updates {
namespace {

// Worked values: 262144 bytes is 0.25 MiB and prints "0.2", while 786432 bytes is 0.75 and prints
// "0.8", so ties round to the even digit. 1048576 of 10485760 bytes gives progress 10. A full or
// overshooting count is held at 99. At the uint64 maximum, received times 100 saturates to the
// maximum, so progress is 1.
TEST(PanelTexts, ByteCountsUseOneDecimalAndAPoint) {
  const struct {
    std::uint64_t received, announced;
    const char* text;
    std::uint64_t progress;
  } cases[] = {
      {262144, 0, "Скачано 0.2 МБ", 0},  // 0.25: the tie goes to the even digit
      {1572864, 0, "Скачано 1.5 МБ", 0},
      {0, 0, "Скачано 0.0 МБ", 0},
      {786432, 0, "Скачано 0.8 МБ", 0},  // 0.75 rounds to even upwards
      {1048576, 10485760, "Скачано 1.0 из 10.0 МБ", 10},
      {10485760, 10485760, "Скачано 10.0 из 10.0 МБ", 99},  // held below 100 until verified
      {20, 10, "Скачано 0.0 из 0.0 МБ", 99},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
       "Скачано 17592186044416.0 из 17592186044416.0 МБ", 1},  // R*100 saturates, no overflow
  };
  for (const auto& c : cases) {
    const auto state = UpdatePanelState::receiving(c.received, c.announced);
    EXPECT_EQ(state.status, c.text) << c.received;
    EXPECT_EQ(state.progress, c.progress) << c.received;
    EXPECT_TRUE(state.busy);
  }
}

// A numeric facet whose decimal point is a comma, used to show that C++ stream formatting does not
// leak into the text.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(PanelTexts, PointStaysUnderACommaLocale) {
  // std::locale::global returns the previous global locale, which is kept so it can be restored at
  // the end.
  const std::locale saved_cpp = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  // The setlocale result is copied into a string because later setlocale calls may overwrite the
  // buffer it points to.
  const std::string saved_c = std::setlocale(LC_ALL, nullptr);
  // A C locale with a decimal comma only exists where one was generated.
  const bool c_comma = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // Whether a comma C locale was actually available is logged, since the C-level part of the check
  // only means something when it was.
  EXPECT_EQ(format_mebibytes(1572864), "1.5") << "C locale with comma: " << c_comma;
  EXPECT_EQ(byte_count_text(262144, 1572864), "Скачано 0.2 из 1.5 МБ");
  // Both locales are restored so that later tests in the same process see the original settings.
  std::setlocale(LC_ALL, saved_c.c_str());
  std::locale::global(saved_cpp);
}

// Each script calls the page hook only if it exists, through the "&&" guard, and passes a compact
// JSON record whose keys come out in alphabetical order.
TEST(PanelTexts, RecordsAndScriptsKeepTheirKeyOrder) {
  EXPECT_EQ(update_state_script(UpdatePanelState::verified()),
            "window.onNuvraMusicDesktopUpdateState&&window.onNuvraMusicDesktopUpdateState("
            R"({"busy":false,"primaryAction":"install","primaryLabel":"Перезапустить и обновить",)"
            R"("progress":100,"status":"Обновление скачано и проверено."});)");
  EXPECT_EQ(compact_json(UpdatePanelState::failed("update_hash_mismatch").to_json()),
            R"({"busy":false,"primaryAction":"retry","primaryLabel":"Повторить","progress":0,)"
            R"("status":"Не удалось загрузить обновление: update_hash_mismatch"})");
  EXPECT_EQ(compact_json(UpdatePanelState::starting().to_json()),
            R"({"busy":true,"primaryAction":"","primaryLabel":"","progress":0,"status":"Начинаем загрузку…"})");
  EXPECT_EQ(compact_json(UpdatePanelState::verifying().to_json()),
            R"({"busy":true,"primaryAction":"","primaryLabel":"","progress":100,"status":"Проверяем целостность…"})");
  EXPECT_EQ(update_prompt_script({{"ok", true}}),
            R"(window.__nuvraMusicPromptDesktopUpdate&&window.__nuvraMusicPromptDesktopUpdate({"ok":true});)");
}

// The invalid 0xff byte in the error text is replaced by a replacement sequence, so the JSON still
// serialises and can be pushed.
TEST(PanelTexts, BrokenUtf8InAnErrorStillPushes) {
  const auto json = compact_json(UpdatePanelState::failed("cannot open /tmp/\xff").to_json());
  EXPECT_NE(json.find("cannot open /tmp/\xef\xbf\xbd"), std::string::npos);
}

}  // namespace
}  // namespace nuvra::updates
