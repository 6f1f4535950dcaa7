#include "commands/wecos_login.hpp"
#include "core/app.hpp"

#include "commands/declare.hpp"

#include "client_runtime/runtime.hpp"
#include "commands/plans.hpp"
#include "core/browser_jobs.hpp"
#include "log/log.hpp"
#include "plan_import/wecos_session.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

#include <exception>
#include <utility>

namespace quorel::commands {

namespace {

const std::string kWecosLoginTarget = log::target("wecos_login");

void emit_wecos_outcome(const core::AppHandle& app, const std::expected<void, std::string>& outcome) {
  if (!app.shell) return;
  try {
    if (outcome) {
      app.shell->emit("wecos_login_done", "null");
    } else {
      nlohmann::ordered_json j;
      j["message"] = outcome.error();
      app.shell->emit("wecos_login_error", j.dump());
    }
  } catch (...) {
  }
}

// Closing a browser waits for it (then kills it): never on an async worker.
runtime::awaitable<void> close_browser_blocking(std::shared_ptr<platform::Browser> browser) {
  // Named, not a temporary of the co_await: g++ 12 may destroy such a temporary twice.
  auto close = core::release_browser_job(std::move(browser), nullptr);
  co_await std::move(close);
}

// Empties the slot when it still holds this sign-in's record.
void clear_own_record(runtime::Slot<core::WecosLogin>& slot, const std::shared_ptr<std::atomic<bool>>& cancelled) {
  std::optional<core::WecosLogin> dropped;
  slot.write([&](std::optional<core::WecosLogin>& v) {
    if (v && v->cancelled == cancelled) dropped = std::exchange(v, std::nullopt);
  });
}

}  // namespace

std::expected<WecosLoginSetup, std::string> default_wecos_login_setup() {
  auto data = platform::app_data_dir();
  if (!data) return std::unexpected(data.error());
  WecosLoginSetup setup;
  setup.base_url = core::browser_job_settings().wecos_base;
  setup.profiles_root = *data / "browser-profiles";
  return setup;
}

runtime::awaitable<void> wecos_login_task(core::AppHandle app, std::shared_ptr<std::atomic<bool>> cancelled,
                                          WecosSessionTarget target, WecosLoginSetup setup) {
  auto slot = app.state->wecos_login;
  std::expected<wecos::WecosBrowserSession, std::string> signed_in = std::unexpected(std::string());
  try {
    core::BrowserProgress progress = [app](std::string_view phase, std::string_view message) {
      core::emit_wecos_login_progress(app, phase, message);
    };
    core::WecosSignIn sign_in{std::move(setup.base_url), std::move(setup.profiles_root),
                              [cancelled] { return cancelled->load(); }, setup.timings, std::move(setup.launch)};
    auto job = core::wecos_sign_in_job(std::move(progress), std::move(sign_in));
    auto r = co_await std::move(job);
    if (r) signed_in = std::move(*r);
    else signed_in = std::unexpected(std::move(r.error().message));
  } catch (const std::exception& e) {
    signed_in = std::unexpected(core::join_error_message(e.what()));
  }
  if (!signed_in) {
    log::warn(kWecosLoginTarget, "WEÇOS sign-in failed", {{"error", signed_in.error()}});
    emit_wecos_outcome(app, std::unexpected(signed_in.error()));
    clear_own_record(*slot, cancelled);
    co_return;
  }

  // The slot holds the only handle from here: a cancel that takes it closes the window early,
  // and the session is stored all the same.
  std::string wecos_user = std::move(signed_in->wecos_user);
  std::string krm_kod = std::move(signed_in->krm_kod);
  std::shared_ptr<platform::Browser> browser = std::move(signed_in->browser);
  signed_in = std::unexpected(std::string());
  slot->write([&](std::optional<core::WecosLogin>& v) {
    if (v && v->cancelled == cancelled) {
      v->browser = std::move(browser);
      v->since = std::chrono::system_clock::now();
    }
  });
  if (browser) runtime::spawn(app.executor, close_browser_blocking(std::move(browser)));

  std::expected<void, std::string> stored;
  try {
    auto store = [&target, &wecos_user, &krm_kod]() -> std::expected<void, std::string> {
      if (target.hub) return client_runtime::hub_store_wecos_session(*target.hub, {wecos_user, krm_kod});
      return plan_import::store_wecos_session(*target.pool, target.master_key, wecos_user, krm_kod);
    };
    stored = co_await runtime::spawn_blocking(std::move(store));
  } catch (const std::exception& e) {
    stored = std::unexpected(core::join_error_message(e.what()));
  }

  std::shared_ptr<platform::Browser> taken;
  slot->write([&](std::optional<core::WecosLogin>& v) {
    if (v && v->cancelled == cancelled) taken = std::move(v->browser);
  });
  if (taken) runtime::spawn(app.executor, close_browser_blocking(std::move(taken)));
  clear_own_record(*slot, cancelled);
  if (!stored) log::warn(kWecosLoginTarget, "WEÇOS session not stored", {{"error", stored.error()}});
  emit_wecos_outcome(app, stored);
}

runtime::awaitable<CommandReply> start_wecos_login(core::AppHandle app, WecosLoginSetup setup) {
  auto& state = *app.state;
  if (state.wecos_login->has_value()) co_return std::unexpected(CommandError("already_running"));
  WecosSessionTarget target;
  auto client = client_runtime_if_client_mode(state);
  if (!client) co_return std::unexpected(CommandError(client.error()));
  if (*client) {
    auto* hub = (**client)->hub_client();
    if (!hub) co_return std::unexpected(CommandError("client_not_ready"));
    target.hub = std::shared_ptr<client_runtime::HubClient>(**client, hub);
    // Only to learn where the hub stands; the hand-over copes with every answer.
    auto check = [h = target.hub] { (void)client_runtime::hub_session_check(*h); };
    co_await runtime::spawn_blocking(std::move(check));
  } else {
    auto pool = state.pool->get();
    if (!pool || !*pool) co_return std::unexpected(CommandError("pool_unavailable"));
    auto key = state.master_key->get();
    if (!key) co_return std::unexpected(CommandError("master_key_unavailable"));
    target.pool = std::move(*pool);
    target.master_key = *key;
  }
  // Filled here, before the browser opens, so the whole sign-in is one: the look above and this
  // fill are apart, and two starts in between must not both pass.
  core::WecosLogin record;
  auto cancelled = record.cancelled;
  bool placed = state.wecos_login->write([&](std::optional<core::WecosLogin>& v) {
    if (v) return false;
    v = std::move(record);
    return true;
  });
  if (!placed) co_return std::unexpected(CommandError("already_running"));
  runtime::spawn(app.executor, wecos_login_task(app, std::move(cancelled), std::move(target), std::move(setup)));
  co_return std::string("null");
}

namespace {

runtime::awaitable<Outcome<void>> wecos_start_login(core::AppHandle app, NoArgs) {
  auto setup = default_wecos_login_setup();
  if (!setup) co_return std::unexpected(CommandError(setup.error()));
  auto starting = start_wecos_login(std::move(app), std::move(*setup));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<void>> wecos_cancel_login(core::AppHandle app, NoArgs) {
  auto taken = app.state->wecos_login->take();
  if (taken) {
    taken->cancelled->store(true);
    // A window that waits for the user closes at the task's next look at its cookies; one that
    // is signed in closes here.
    if (taken->browser) {
      auto closing = close_browser_blocking(std::move(taken->browser));
      co_await std::move(closing);
    }
  }
  co_return Outcome<void>{};
}

constexpr CommandEntry kWecosLoginCommands[] = {
    declared<WecosStartLogin, wecos_start_login>(),
    declared<WecosCancelLogin, wecos_cancel_login>(),
};

}  // namespace

std::span<const CommandEntry> wecos_login_commands() { return kWecosLoginCommands; }

}  // namespace quorel::commands
