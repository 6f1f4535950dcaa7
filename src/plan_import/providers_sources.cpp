#include "plan_import/providers.hpp"

#include "plan_import/provider_kind.hpp"
#include "plan_import/wecos_session.hpp"
#include "runtime/runtime.hpp"

namespace quorel::plan_import {

runtime::awaitable<std::expected<ProviderLessons, PlanImportError>> yopeck_fetch_lessons(ProviderAccess access,
                                                                                        Date first, Date last) {
  auto config = yopeck::yopeck_config_from_url(access.server_url, access.username, access.password);
  auto conn = co_await yopeck::yopeck_connect(std::move(config));
  if (!conn) co_return std::unexpected(yopeck_error_to_import_error(conn.error()));
  auto lessons = co_await yopeck::yopeck_fetch_lesson_range(*conn, first, last);
  if (!lessons) co_return std::unexpected(yopeck_error_to_import_error(lessons.error()));
  ProviderLessons out;
  SeenPeople seen;
  out.lessons.reserve(lessons->size());
  for (const auto& l : *lessons) yopeck_lesson_to_import(l, out.lessons, out.people, seen);
  co_return out;
}

runtime::awaitable<std::expected<LilaRangeLessons, PlanImportError>> lila_fetch_range_lessons(ProviderAccess access,
                                                                                             Date first, Date last) {
  auto client = co_await lila::lila_connect(access.server_url, access.username, access.password);
  if (!client) co_return std::unexpected(lila_error_to_import_error(client.error()));
  auto list = co_await (*client)->fetch_plans(first, last);
  if (!list) co_return std::unexpected(lila_error_to_import_error(list.error()));
  LilaRangeLessons out;
  SeenPeople seen;
  out.lessons.lessons.reserve(list->lessons.size());
  for (const auto& l : list->lessons) lila_lesson_to_import(l, out.lessons.lessons, out.lessons.people, seen);
  out.unreadable.reserve(list->warnings.size());
  for (auto& w : list->warnings) out.unreadable.push_back(std::move(w.message));
  co_return out;
}

runtime::awaitable<std::expected<ProviderLessons, PlanImportError>> lila_fetch_lessons(ProviderAccess access, Date day) {
  auto range = co_await lila_fetch_range_lessons(std::move(access), day, day);
  if (!range) co_return std::unexpected(range.error());
  co_return std::move(range->lessons);
}

runtime::awaitable<std::expected<ProviderLessons, PlanImportError>> ecop_fetch_lessons(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderAccess access, std::string transport,
    Date start, Date end) {
  if (ecop_transport_is_web(transport)) {
    auto build = [pool, master_key]() -> std::expected<std::unique_ptr<wecos::WecosClient>, std::string> {
      auto c = wecos_client_from_store(*pool, master_key, wecos_base_url());
      if (!c) return std::unexpected(std::move(c.error()));
      return std::make_unique<wecos::WecosClient>(std::move(*c));
    };
    auto client = co_await runtime::spawn_blocking(std::move(build));
    if (!client) co_return std::unexpected(PlanImportError::login_failed(client.error()));
    auto lessons = co_await wecos::wecos_fetch_lessons(**client, start, end);
    if (!lessons) co_return std::unexpected(wecos_error_to_import_error(lessons.error()));
    co_return ecop_lesson_to_import(*lessons);
  }
  auto config = ecop::ecop_config_from_url(access.server_url, access.username, access.password);
  auto conn = co_await ecop::ecop_connect(std::move(config));
  if (!conn) co_return std::unexpected(ecop_error_to_import_error(conn.error()));
  auto lessons = co_await ecop::ecop_fetch_range(*conn, start, end);
  if (!lessons) co_return std::unexpected(ecop_error_to_import_error(lessons.error()));
  // The connection closes when it goes out of scope; how that close ends does not matter.
  co_return ecop_lesson_to_import(*lessons);
}

}  // namespace quorel::plan_import
