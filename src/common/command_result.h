#pragma once
// What every command answers: a JSON value, or one error string. Commands
// never throw across the channel.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace nuvra {

struct CommandResult {
  bool ok = true;
  // Ordered, so records whose key order is part of their form keep it on the wire.
  nlohmann::ordered_json value;  // meaningful when ok
  std::string error;             // meaningful when !ok

  static CommandResult success(nlohmann::ordered_json v = nullptr) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

}  // namespace nuvra
