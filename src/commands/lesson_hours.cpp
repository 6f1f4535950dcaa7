#include "commands/lesson_hours.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "lesson_hours/records.hpp"
#include "lesson_hours/service.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::commands {

namespace {

using plan_import::ProviderKind;

template <class T>
Outcome<T> saat_outcome(std::expected<T, std::string> done) {
  if (!done) return std::unexpected(CommandError(std::move(done.error())));
  return std::move(*done);
}

}  // namespace

namespace lesson_hours_steps {

runtime::awaitable<std::expected<std::vector<lesson_hours::SaatPreviewRow>, SaatPreviewRefusal>> saat_preview(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderKind provider, lesson_hours::SaatPreviewBody body) {
  auto date = body.date.get();
  if (!date) co_return std::unexpected(SaatPreviewRefusal{true, "bad date: " + date.error()});
  auto rows = co_await lesson_hours::saat_preview(std::move(pool), master_key, *date, provider);
  if (!rows) co_return std::unexpected(SaatPreviewRefusal{false, std::move(rows.error())});
  co_return std::move(*rows);
}

runtime::awaitable<std::expected<Changed<std::vector<lesson_hours::SaatApplyResult>>, std::string>> saat_apply(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderKind provider,
    std::vector<lesson_hours::ApplyItemView> rows) {
  const std::size_t submitted = rows.size();
  auto results = co_await lesson_hours::saat_apply(std::move(pool), master_key, provider, std::move(rows));
  if (!results) co_return std::unexpected(results.error());
  std::size_t applied = 0;
  for (const auto& r : *results)
    if (r.ok) ++applied;
  std::string action = provider == ProviderKind::Lila   ? "lila.saat_apply"
                       : provider == ProviderKind::Ecop ? "ecop.saat_apply"
                                                        : "yopeck.saat_apply";
  co_return Changed<std::vector<lesson_hours::SaatApplyResult>>{
      std::move(*results), {}, AuditNote{std::move(action), nlohmann::json{{"submitted", submitted}, {"applied", applied}}}};
}

}  // namespace lesson_hours_steps

namespace {

template <ProviderKind P>
runtime::awaitable<Outcome<std::vector<lesson_hours::SaatPreviewRow>>> saat_preview(core::AppHandle app,
                                                                                    lesson_hours::SaatPreviewBody body) {
  auto held = core::pool_and_master_key(*app.state);
  if (!held) co_return std::unexpected(CommandError(std::move(held.error())));
  auto preview = lesson_hours_steps::saat_preview(held->first, held->second, P, std::move(body));
  auto rows = co_await std::move(preview);
  if (!rows) co_return std::unexpected(CommandError(std::move(rows.error().text)));
  co_return std::move(*rows);
}

template <ProviderKind P>
runtime::awaitable<Outcome<Changed<std::vector<lesson_hours::SaatApplyResult>>>> saat_apply(
    core::AppHandle app, lesson_hours::SaatApplyBody body) {
  auto held = core::pool_and_master_key(*app.state);
  if (!held) co_return std::unexpected(CommandError(std::move(held.error())));
  auto apply = lesson_hours_steps::saat_apply(held->first, held->second, P, std::move(body.items));
  co_return saat_outcome(co_await std::move(apply));
}

constexpr CommandEntry kLessonHourCommands[] = {
    declared<YopeckSaatPreview, saat_preview<ProviderKind::Yopeck>>(),
    declared<EcopSaatPreview, saat_preview<ProviderKind::Ecop>>(),
    declared<LilaSaatPreview, saat_preview<ProviderKind::Lila>>(),
    declared<YopeckSaatApply, saat_apply<ProviderKind::Yopeck>>(),
    declared<EcopSaatApply, saat_apply<ProviderKind::Ecop>>(),
    declared<LilaSaatApply, saat_apply<ProviderKind::Lila>>(),
};

}  // namespace

std::span<const CommandEntry> lesson_hour_commands() { return kLessonHourCommands; }

}  // namespace quorel::commands
