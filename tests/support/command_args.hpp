// The argument-by-argument reading the desktop handlers once did, one argument after the other in
// their order: kept as the reference the commands' record reader is held against.
#pragma once

#include "wire/json.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::test {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  // An argument that must be present (null is read by T's reader and usually refused).
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) return std::unexpected(wire::command_arg_missing(command_, key));
    auto r = wire::read_parsed<T>(*v);
    if (!r) return std::unexpected(wire::command_arg_invalid(command_, key, r.error().message));
    return std::move(*r);
  }

  // An argument whose absence or null means that it is not given.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = wire::read_parsed<T>(*v);
    if (!r) return std::unexpected(wire::command_arg_invalid(command_, key, r.error().message));
    return std::optional<T>(std::move(*r));
  }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace quorel::test
