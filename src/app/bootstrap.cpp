#include "app/bootstrap.hpp"

#include "config/keys.hpp"
#include "log/log.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"

#include <atomic>

namespace quorel::app {

namespace {
std::atomic<const char*> g_mode{nullptr};
const std::string kTarget = log::target("commands::bootstrap");

void fail(std::string_view text) { log::error(kTarget, fmt::format("bootstrap failed: {}", text)); }
}  // namespace

std::string_view app_mode() {
  auto m = g_mode.load();
  return m ? m : "";
}

void set_app_mode(std::string_view mode) {
  const char* want = mode == "client" ? "client" : "hub";
  const char* expected = nullptr;
  g_mode.compare_exchange_strong(expected, want);
}

runtime::awaitable<void> bootstrap(AppHandle app) {
  auto dir = platform::app_data_dir();
  if (!dir) co_return fail(dir.error());
  std::expected<void, std::string> created;
  try {
    auto create = [d = *dir] { return platform::create_private_dir(d); };
    created = co_await runtime::spawn_blocking(std::move(create));
  } catch (const std::exception&) {
    co_return fail("background task failed");
  }
  if (!created) co_return fail(created.error());

  set_app_mode("hub");

  auto config_dir = platform::app_config_dir();
  if (!config_dir) co_return fail(config_dir.error());
  auto load = [d = *config_dir] { return config::load_or_create_keys(d); };
  auto keys = co_await runtime::spawn_blocking(std::move(load));
  if (!keys) co_return fail(keys.error());

  log::info(kTarget, "data folder ready", {{"path", dir->string()}});
  (void)app;
}

}  // namespace quorel::app
