#include "commands/zuv_session.hpp"
#include "core/app.hpp"

#include "bkds/browser.hpp"
#include "client_runtime/runtime.hpp"
#include "commands/declare.hpp"
#include "commands/mobile_runtime.hpp"
#include "commands/plans.hpp"
#include "core/browser_jobs.hpp"
#include "core/events.hpp"
#include "core/pollers.hpp"
#include "db/queries/credentials.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "zuv/auth.hpp"
#include "zuv/errors.hpp"
#include "zuv/client.hpp"
#include "zuv/records.hpp"

#include <exception>

namespace quorel::commands {

namespace {

runtime::awaitable<Outcome<void>> login(core::AppHandle app, zuv::ZuvLoginRequest body) {
  auto client = core::held_api_client(*app.state);
  if (!client) co_return std::unexpected(CommandError(client.error()));
  auto sign_in = zuv::zuv_login((*client)->http(), (*client)->base_url(), body.username, body.password);
  auto signed_in = co_await std::move(sign_in);
  if (!signed_in) co_return std::unexpected(CommandError(zuv::to_string(signed_in.error())));
  (*client)->set_tokens(std::move(signed_in->access), std::move(signed_in->refresh));
  (*client)->set_credentials(std::move(body.username), std::move(body.password));
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<void>> logout(core::AppHandle app, NoArgs) {
  auto& state = *app.state;
  // The bootstrap and the credential setup install pollers and clients under this lock.
  auto guard = co_await state.setup_lock->lock();
  auto activity = state.poller->take();
  auto manual = state.manual_match_poller->take();
  if (activity && *activity) {
    auto stopping = core::stop_activity_poller(std::move(*activity), *app.clock);
    co_await std::move(stopping);
  }
  if (manual && *manual) {
    auto stopping = core::stop_manual_match_poller(std::move(*manual), *app.clock);
    co_await std::move(stopping);
  }
  if (auto stop = state.mobile_watcher_stop->take(); stop && *stop) (*stop)->signal();
  auto stopping_mobile = stop_presence_publisher(state);
  co_await std::move(stopping_mobile);
  state.api_client->take();
  if (auto pool = state.pool->get(); pool && *pool) {
    auto job = [p = *pool] { return db::delete_zuv_credentials(*p); };
    auto deleted = co_await runtime::spawn_blocking(std::move(job));
    // Still signed out for this run; but the row would sign the next start in again.
    if (!deleted)
      log::warn(log::target("commands"), "logout: the stored Zuv credentials could not be deleted, the next start signs in again",
                {{"error", deleted.error()}});
  }
  co_return Outcome<void>{};
}

}  // namespace

runtime::awaitable<CommandReply> bkds_client_login(core::AppHandle app, BkdsClientLoginSetup setup) {
  auto held = app.state->client_runtime->get();
  if (!held) co_return std::unexpected(CommandError("not_available_in_hub_mode"));
  if (!*held || !(*held)->hub_client()) co_return std::unexpected(CommandError("client_not_ready"));
  std::shared_ptr<client_runtime::HubClient> hub(*held, (*held)->hub_client());
  // Only to learn where the hub stands; the hand-over copes with every answer.
  auto check = [hub] { (void)client_runtime::hub_session_check(*hub); };
  co_await runtime::spawn_blocking(std::move(check));

  // The browser belongs to this sign-in and is closed however it ends.
  std::expected<std::string, std::string> token = std::unexpected(std::string());
  try {
    auto open = [headless = setup.headless] { return bkds::launch_bkds_browser(headless); };
    auto session = co_await runtime::spawn_blocking(std::move(open));
    if (!session) co_return std::unexpected(CommandError(session.error()));
    std::exception_ptr broken;
    try {
      auto signing_in = core::bkds_sign_in_job(session->tab, setup.jobs);
      auto signed_in = co_await std::move(signing_in);
      // A page that cannot be opened and a wait without a token are both a sign-in not made.
      if (signed_in) token = std::move(*signed_in);
      else token = std::unexpected(std::string("login_cancelled"));
    } catch (...) {
      broken = std::current_exception();
    }
    auto closing = core::release_browser_job(std::move(session->browser), std::move(session->tab));
    co_await std::move(closing);
    if (broken) std::rethrow_exception(broken);
  } catch (const std::exception& e) {
    co_return std::unexpected(CommandError(core::join_error_message(e.what())));
  }
  if (!token) co_return std::unexpected(CommandError(token.error()));
  auto hand_over = [hub, t = std::move(*token)] { return client_runtime::hub_store_bkds_session(*hub, t); };
  auto stored = co_await runtime::spawn_blocking(std::move(hand_over));
  if (!stored) co_return std::unexpected(CommandError(stored.error()));
  co_return std::string("null");
}

namespace {

runtime::awaitable<Outcome<void>> bkds_client_login_with_defaults(core::AppHandle app, NoArgs) {
  auto run = bkds_client_login(std::move(app), BkdsClientLoginSetup{});
  auto reply = co_await std::move(run);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return Outcome<void>{};
}

constexpr CommandEntry kZuvSessionCommands[] = {
    declared<Login, login>(),
    declared<Logout, logout>(),
    declared<BkdsClientLogin, bkds_client_login_with_defaults>(),
};

}  // namespace

std::span<const CommandEntry> zuv_session_commands() { return kZuvSessionCommands; }

}  // namespace quorel::commands
