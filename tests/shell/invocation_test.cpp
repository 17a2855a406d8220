/*
 * Tests shell::Invocation. Copies share one answer state, so when eight threads each call resolve
 * or reject on their own copy, the callback runs exactly once and the original copy reports
 * answered. string_arg gives a value only for string-typed arguments; a number or a missing key
 * gives none.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/command.h"

namespace {

TEST(Invocation, AnswersExactlyOnceAcrossCopiesAndThreads) {
  std::atomic<int> answers{0};
  std::atomic<bool> last_ok{false};
  shell::Invocation inv("cache_status", nlohmann::json::object(), "nuvramusic://localhost", "main",
                        [&](bool ok, nlohmann::json, std::string) {
                          answers++;
                          last_ok = ok;
                        });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    shell::Invocation copy = inv;
    threads.emplace_back([copy, i] {
      if (i % 2) copy.resolve(i);
      else copy.reject("e");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(inv.answered());
}

TEST(Invocation, StringArgumentsOnly) {
  shell::Invocation inv("cached_stream", {{"trackId", "a:1"}, {"url", 5}}, "o", "main", nullptr);
  EXPECT_EQ(inv.string_arg("trackId"), "a:1");
  EXPECT_FALSE(inv.string_arg("url").has_value());
  EXPECT_FALSE(inv.string_arg("missing").has_value());
}

}  // namespace
