// The windowed shell as the program builds it: the GTK shell wired to the program's pages (the
// desktop asset set), its commands (the dispatcher) and the shell's own commands behind the main
// window's permission table. The platform layer knows none of these; this is where they meet.
#pragma once

#include "core/app.hpp"
#include "desktop/app_context.hpp"
#include "platform/shell.hpp"

#include <expected>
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

// The GTK shell, or the error why there is none (no display to open).
std::expected<std::shared_ptr<platform::Shell>, std::string> make_window_shell(
    std::shared_ptr<const desktop::AppContext> context, std::shared_ptr<PageCommandTarget> target);

}  // namespace quorel::app
