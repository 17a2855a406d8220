#pragma once
// One command sent by a page over the command channel, with its one-time
// answer. The answer may be given from any thread; the shell delivers it to
// the page on the main thread.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The command channel's answer to a command it refuses, whoever refuses it.
inline std::string command_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

class Invocation {
 public:
  using Reply = std::function<void(bool ok, nlohmann::ordered_json value, std::string error)>;

  Invocation(std::string name, nlohmann::json args, std::string origin, std::string window_label, Reply reply)
      : name_(std::move(name)),
        args_(std::move(args)),
        origin_(std::move(origin)),
        window_label_(std::move(window_label)),
        state_(std::make_shared<State>()) {
    state_->reply = std::move(reply);
  }

  const std::string& name() const { return name_; }
  // The arguments object the page sent (an empty object when it sent none).
  const nlohmann::json& args() const { return args_; }
  // The sending page's origin as the engine reported it.
  const std::string& origin() const { return origin_; }
  // The label of the window that holds the sending web view.
  const std::string& window_label() const { return window_label_; }

  // The named argument as a string, or nothing when it is missing or not a
  // JSON string.
  std::optional<std::string> string_arg(const std::string& key) const {
    auto it = args_.find(key);
    if (it == args_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  // Only the first answer counts; copies of an invocation share it.
  void resolve(nlohmann::ordered_json value = nullptr) const { answer(true, std::move(value), {}); }
  void reject(std::string error) const { answer(false, nullptr, std::move(error)); }
  bool answered() const { return state_->answered.load(); }

 private:
  struct State {
    Reply reply;
    std::atomic<bool> answered{false};
  };
  void answer(bool ok, nlohmann::ordered_json value, std::string error) const {
    if (state_->answered.exchange(true)) return;
    if (state_->reply) state_->reply(ok, std::move(value), std::move(error));
  }

  std::string name_;
  nlohmann::json args_;
  std::string origin_;
  std::string window_label_;
  std::shared_ptr<State> state_;
};

}  // namespace shell
