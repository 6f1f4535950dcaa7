#include "commands/lesson_hours.hpp"

#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "lesson_hours/service.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

namespace {

using plan_import::ProviderKind;

runtime::awaitable<CommandReply> saat_preview_reply(core::AppHandle app, nlohmann::json args, std::string_view name,
                                                    ProviderKind provider) {
  wire::CommandArgs a(name, args);
  auto date = a.required<std::string>("date");
  if (!date) co_return std::unexpected(date.error());
  auto preview = run_saat_preview_command(*app.state, std::move(*date), provider);
  co_return written(co_await std::move(preview));
}

runtime::awaitable<CommandReply> saat_apply_reply(core::AppHandle app, nlohmann::json args, std::string_view name,
                                                  ProviderKind provider, std::string action) {
  wire::CommandArgs a(name, args);
  auto items = a.required<std::vector<lesson_hours::ApplyItemView>>("items");
  if (!items) co_return std::unexpected(items.error());
  auto apply = run_saat_apply_command(*app.state, std::move(*items), provider, std::move(action));
  co_return written(co_await std::move(apply));
}

}  // namespace

runtime::awaitable<std::expected<std::vector<lesson_hours::SaatPreviewRow>, std::string>> run_saat_preview_command(
    const core::AppState& state, std::string date_text, ProviderKind provider) {
  auto held = core::pool_and_master_key(state);
  if (!held) co_return std::unexpected(held.error());
  auto date = wire::parse_date_checked(date_text);
  if (!date) co_return std::unexpected("bad date: " + date.error());
  co_return co_await lesson_hours::saat_preview(held->first, held->second, *date, provider);
}

runtime::awaitable<std::expected<std::vector<lesson_hours::SaatApplyResult>, std::string>> run_saat_apply_command(
    const core::AppState& state, std::vector<lesson_hours::ApplyItemView> rows, ProviderKind provider,
    std::string action) {
  auto held = core::pool_and_master_key(state);
  if (!held) co_return std::unexpected(held.error());
  const std::size_t submitted = rows.size();
  auto results = co_await lesson_hours::saat_apply(held->first, held->second, provider, std::move(rows));
  if (!results) co_return std::unexpected(results.error());
  std::size_t applied = 0;
  for (const auto& r : *results)
    if (r.ok) ++applied;
  core::record_local_audit(state, action, nlohmann::json{{"submitted", submitted}, {"applied", applied}});
  co_return std::move(*results);
}

runtime::awaitable<CommandReply> yopeck_saat_preview_command(core::AppHandle app, nlohmann::json args) {
  return saat_preview_reply(std::move(app), std::move(args), "yopeck_saat_preview", ProviderKind::Yopeck);
}
runtime::awaitable<CommandReply> ecop_saat_preview_command(core::AppHandle app, nlohmann::json args) {
  return saat_preview_reply(std::move(app), std::move(args), "ecop_saat_preview", ProviderKind::Ecop);
}
runtime::awaitable<CommandReply> lila_saat_preview_command(core::AppHandle app, nlohmann::json args) {
  return saat_preview_reply(std::move(app), std::move(args), "lila_saat_preview", ProviderKind::Lila);
}
runtime::awaitable<CommandReply> yopeck_saat_apply_command(core::AppHandle app, nlohmann::json args) {
  return saat_apply_reply(std::move(app), std::move(args), "yopeck_saat_apply", ProviderKind::Yopeck,
                          "yopeck.saat_apply");
}
runtime::awaitable<CommandReply> ecop_saat_apply_command(core::AppHandle app, nlohmann::json args) {
  return saat_apply_reply(std::move(app), std::move(args), "ecop_saat_apply", ProviderKind::Ecop, "ecop.saat_apply");
}
runtime::awaitable<CommandReply> lila_saat_apply_command(core::AppHandle app, nlohmann::json args) {
  return saat_apply_reply(std::move(app), std::move(args), "lila_saat_apply", ProviderKind::Lila, "lila.saat_apply");
}

}  // namespace quorel::commands
