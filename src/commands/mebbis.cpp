#include "commands/mebbis.hpp"

#include "commands/declare.hpp"

#include "client_runtime/runtime.hpp"
#include "commands/plans.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "core/browser_jobs.hpp"

#include <atomic>
#include <mutex>
#include "core/events.hpp"
#include "core/state.hpp"
#include "db/pool.hpp"
#include "mebbis/people.hpp"
#include "mebbis/records.hpp"
#include "mebbis/scrape.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"
#include "wire/text.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "zuv/person_services.hpp"

namespace quorel::commands {

namespace {

const std::string kMebbisTarget = log::target("mebbis");

// The scrape that runs now: its cancel flag (a new scrape gets a fresh one) and whether its end
// has been told to the window, by the scrape itself or by its cancel; it is told once.
struct MebbisTurn {
  std::shared_ptr<std::atomic<bool>> cancelled;
  bool end_told = false;
};
std::mutex& mebbis_flag_mutex() {
  static std::mutex mu;
  return mu;
}
MebbisTurn& mebbis_turn() {
  static MebbisTurn turn;
  return turn;
}

void emit_mebbis_shell_event(const core::AppHandle& app, std::string_view name, std::string payload) {
  if (!app.shell) return;
  try {
    app.shell->emit(name, std::move(payload));
  } catch (...) {
    // The window may be gone; the scrape's outcome has nowhere to go.
  }
}

// A cancelled scrape may end after a new one has started: it then speaks for nobody, and the
// slot holds the new scrape's handle, which it must leave in place. A cancelled one that is still
// the latest reports no further phase; its cancel has already told its end.
bool mebbis_scrape_current(const std::shared_ptr<std::atomic<bool>>& flag) {
  std::lock_guard lock(mebbis_flag_mutex());
  return mebbis_turn().cancelled == flag && !flag->load();
}
// Whether the scrape of `flag` is the one to tell its end: the latest, its end not yet told.
bool mebbis_claim_end(const std::shared_ptr<std::atomic<bool>>& flag) {
  std::lock_guard lock(mebbis_flag_mutex());
  auto& turn = mebbis_turn();
  if (turn.cancelled != flag || turn.end_told) return false;
  turn.end_told = true;
  return true;
}
void mebbis_scrape_ended(const core::AppHandle& app, const std::shared_ptr<std::atomic<bool>>& flag) {
  std::lock_guard lock(mebbis_flag_mutex());
  if (mebbis_turn().cancelled == flag) app.state->mebbis_job->take();
}

runtime::awaitable<void> mebbis_scrape_task(core::AppHandle app, db::LiveIndividuals people,
                                            mebbis::MebbisScrapeOptions options) {
  const auto flag = options.cancelled;
  core::BrowserProgress progress = [app, flag](std::string_view phase, std::string_view message) {
    if (mebbis_scrape_current(flag)) core::emit_mebbis_scrape_progress(app, phase, message);
  };
  auto job = core::mebbis_scrape_job(std::move(progress), std::move(options));
  auto scraped = co_await std::move(job);
  if (!scraped) {
    log::warn(kMebbisTarget, "MEBBİS scrape failed", {{"error", scraped.error()}});
    if (mebbis_claim_end(flag))
      emit_mebbis_shell_event(app, "mebbis_scrape_error", nlohmann::json{{"message", scraped.error()}}.dump());
    mebbis_scrape_ended(app, flag);
    co_return;
  }
  if (mebbis_scrape_current(flag)) core::emit_mebbis_scrape_progress(app, "matching", "Eşleştirme hesaplanıyor");
  mebbis::MebbisScrapeResult result;
  result.teachers = mebbis::match_mebbis_people(people.educators, scraped->teachers);
  result.students = mebbis::match_mebbis_people(people.students, scraped->students);
  auto clock = app.clock ? app.clock : runtime::system_clock();
  result.scraped_at = util::at_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock->system_now()));
  // The browser closes on a blocking thread: its end waits for the process.
  auto close_job = core::release_browser_job(std::move(scraped->browser), nullptr);
  co_await std::move(close_job);
  if (mebbis_claim_end(flag)) emit_mebbis_shell_event(app, "mebbis_scrape_done", wire::write(result));
  mebbis_scrape_ended(app, flag);
}

runtime::awaitable<Outcome<void>> mebbis_start_scrape(core::AppHandle app, NoArgs) {
  auto running = app.state->mebbis_job->get();
  if (running && *running && !running->is_finished()) co_return std::unexpected(CommandError("already_running"));
  auto client = client_runtime_if_client_mode(*app.state);
  if (!client) co_return std::unexpected(CommandError(std::move(client.error())));
  std::expected<db::LiveIndividuals, std::string> people = std::unexpected(std::string());
  if (*client) {
    // A client copy has no database: the hub hands over the people, the browser runs here.
    auto* hub_link = (**client)->hub_client();
    if (!hub_link) co_return std::unexpected(CommandError("client_not_ready"));
    std::shared_ptr<client_runtime::HubClient> hub(**client, hub_link);
    auto hub_job = [hub]() -> std::expected<db::LiveIndividuals, std::string> {
      (void)client_runtime::hub_session_check(*hub);  // where the hub stands; the call below copes with every answer
      auto reply = client_runtime::hub_command_call(*hub, MebbisMatchPersons::name, nlohmann::json::object());
      if (!reply) return std::unexpected(client_runtime::hub_error_string(reply.error()));
      auto persons = mebbis::read_match_persons_value(*reply);
      if (!persons) return std::unexpected(std::string("invalid_response"));
      return mebbis::identity_rows_of(std::move(*persons));
    };
    people = co_await runtime::spawn_blocking(std::move(hub_job));
  } else {
    auto pool = core::held_pool(*app.state);
    if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
    auto read_job = run_on(*pool, [](db::Pool& p) { return db::select_live_individuals(p); });
    auto local = co_await std::move(read_job);
    if (!local) co_return std::unexpected(std::move(local.error()));
    people = std::move(*local);
  }
  if (!people) co_return std::unexpected(CommandError(std::move(people.error())));
  mebbis::MebbisScrapeOptions options;
  options.cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mebbis_flag_mutex());
    mebbis_turn() = MebbisTurn{options.cancelled, false};
  }
  // The slot holds the task from its start, so a second start is refused and a cancel reaches it.
  auto handle = runtime::spawn(app.executor, mebbis_scrape_task(app, std::move(*people), std::move(options)));
  app.state->mebbis_job->set(handle);
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<void>> mebbis_cancel_scrape(core::AppHandle app, NoArgs) {
  // A scrape still under way ends here, as far as the window is concerned: its cancel tells its
  // end, once, and the scrape itself says nothing more.
  bool tell = false;
  {
    std::lock_guard lock(mebbis_flag_mutex());
    auto& turn = mebbis_turn();
    if (turn.cancelled) {
      turn.cancelled->store(true);
      tell = !turn.end_told;
      turn.end_told = true;
    }
  }
  if (tell) emit_mebbis_shell_event(app, "mebbis_scrape_error", nlohmann::json{{"message", "giris_iptal"}}.dump());
  app.state->mebbis_job->take();
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<std::uint64_t>> mebbis_apply_matches(core::AppHandle app, mebbis::ApplyBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto job = run_on(*pool, [app, body = std::move(body)](db::Pool& p) {
    mebbis::MebbisApplyHooks hooks;
    hooks.audit = [&](std::string_view action, nlohmann::json data) {
      core::record_local_audit(*app.state, action, std::move(data));
    };
    hooks.emit = [&](core::AppEvent event) { core::emit_app_event(app, std::move(event)); };
    hooks.refresh_merge_candidates = zuv::default_person_services().refresh_merge_candidates;
    // Its error is "internal_error" (the cause logged); its answer the count of matches applied.
    return mebbis::apply_mebbis_matches(p, body, hooks);
  });
  co_return co_await std::move(job);
}

constexpr CommandEntry kMebbisCommands[] = {
    declared<MebbisStartScrape, mebbis_start_scrape>(),
    declared<MebbisCancelScrape, mebbis_cancel_scrape>(),
    declared<MebbisApplyMatches, mebbis_apply_matches>(),
};

}  // namespace

std::span<const CommandEntry> mebbis_commands() { return kMebbisCommands; }

}  // namespace quorel::commands
