// The windowed shell as the program builds it: the GTK shell wired to the program's pages (the
// desktop asset set), its commands (the dispatcher) and the shell's own commands behind the main
// window's permission table. The platform layer knows none of these; this is where they meet.
#pragma once

#include "core/app.hpp"
#include "desktop/app_context.hpp"
#include "platform/shell.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorel::app {

// The application as the page's command calls reach it: set by the setup hook once the runtime
// exists; calls before that are answered with an error.
struct PageCommandTarget {
  std::mutex mu;
  std::optional<core::AppHandle> app;
};

// A page's command call, answered as the loopback bridge answers it (the same results and error
// values): "plugin:" commands through the main window's permission table to the shell's own
// commands, the others to the dispatcher. `reply` may run on another thread.
void invoke_from_page(const std::shared_ptr<const desktop::AppContext>& context,
                      const std::shared_ptr<PageCommandTarget>& target, std::string command, std::string args_json,
                      std::function<void(bool ok, std::string json)> reply);

// The GTK shell, or the error why there is none (no display to open).
std::expected<std::shared_ptr<platform::Shell>, std::string> make_window_shell(
    std::shared_ptr<const desktop::AppContext> context, std::shared_ptr<PageCommandTarget> target);

}  // namespace quorel::app
