// Calling a desktop command as the shell's bridge does, and waiting for its answer.
#pragma once

#include "commands/dispatcher.hpp"
#include "support/time_scale.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorel::test {

inline commands::CommandReply call_command(const core::AppHandle& app, const std::string& name,
                                      nlohmann::json args = nlohmann::json::object()) {
  auto p = std::make_shared<std::promise<commands::CommandReply>>();
  auto f = p->get_future();
  commands::invoke_command(app, commands::Invocation(name, args.dump(), [p](commands::CommandReply r) { p->set_value(std::move(r)); }));
  if (f.wait_for(scaled(std::chrono::seconds(20))) != std::future_status::ready) throw std::runtime_error("no answer: " + name);
  return f.get();
}

}  // namespace quorel::test
