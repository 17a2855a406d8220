#pragma once
// A value behind a mutex that remembers when a critical section ended by an
// exception. std::mutex has no notion of poisoning; callers here must be able
// to answer "lock failed" once a writer may have left the value half-changed.
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace nuvra {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock. Returns std::nullopt when the value is
  // poisoned (fn is not run then). An exception escaping fn poisons the value
  // and propagates.
  template <typename Fn>
  auto with(Fn&& fn) -> std::optional<
      std::conditional_t<std::is_void_v<std::invoke_result_t<Fn, T&>>, std::monostate, std::invoke_result_t<Fn, T&>>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
        std::forward<Fn>(fn)(value_);
        return std::monostate{};
      } else {
        return std::forward<Fn>(fn)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Test hook: marks the value as if a writer had failed mid-way.
  void poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace nuvra
