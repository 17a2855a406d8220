/*
 * Tests decide_close, which decides what happens to a window event from the window's label, the
 * event kind, whether the app is quitting and whether a tray icon is shown.
 */
#include <gtest/gtest.h>

#include "app/tray_handlers.h"

namespace nuvra {
namespace {

using Kind = shell::WindowEvent::Kind;

// Only a close request on the window labelled exactly "main" is changed, and the label must match
// in case. While quitting the close always goes through. Otherwise it hides the window when a tray
// icon is shown and quits when none is.
TEST(TrayClose, OnlyTheMainWindowsCloseRequestIsTurnedAside) {
  struct Case {
    const char* label;
    Kind kind;
    bool quitting;
    bool tray_visible;
    CloseOutcome want;
  } const cases[] = {
      {"main", Kind::close_requested, false, true, CloseOutcome::hide},
      // Without a tray host a hidden window could never come back.
      {"main", Kind::close_requested, false, false, CloseOutcome::quit},
      // Quitting (tray "quit", installer hand-over): the close goes through.
      {"main", Kind::close_requested, true, true, CloseOutcome::let_close},
      {"main", Kind::close_requested, true, false, CloseOutcome::let_close},
      {"other", Kind::close_requested, false, true, CloseOutcome::untouched},
      {"Main", Kind::close_requested, false, true, CloseOutcome::untouched},
      {"main", Kind::focused, false, true, CloseOutcome::untouched},
      {"main", Kind::destroyed, false, true, CloseOutcome::untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " quitting=" + std::to_string(c.quitting) +
                 " tray=" + std::to_string(c.tray_visible));
    EXPECT_EQ(decide_close(c.label, c.kind, c.quitting, c.tray_visible), c.want);
  }
}

}  // namespace
}  // namespace nuvra
