#include "plan_import/login.hpp"

#include "db/pool.hpp"
#include "db/queries/settings_rows.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/providers.hpp"
#include "runtime/runtime.hpp"

#include <ctime>

namespace quorel::plan_import {

namespace {

Date provider_trial_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date{std::chrono::year(local.tm_year + 1900), std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
              std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

runtime::awaitable<std::expected<std::string, PlanImportError>> resolve_form_password(std::shared_ptr<db::Pool> pool,
                                                                                     config::Key32 master_key,
                                                                                     const ProviderLoginForm& form) {
  auto job = [pool, master_key, provider = form.provider, url = form.server_url, user = form.username,
              typed = form.password] {
    return resolve_provider_password(master_key, *pool, provider, url, user, typed);
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace

runtime::awaitable<std::expected<void, PlanImportError>> test_provider_login(std::shared_ptr<db::Pool> pool,
                                                                              config::Key32 master_key,
                                                                              ProviderLoginForm login) {
  ProviderAccess access{login.server_url, login.username, login.password};
  if (login.provider == "yopeck") {
    auto config = yopeck::yopeck_config_from_url(access.server_url, access.username, access.password);
    auto answer = co_await yopeck::yopeck_test_connection(std::move(config));
    if (!answer) co_return std::unexpected(PlanImportError::internal(yopeck::display_yopeck_error(answer.error())));
    co_return std::expected<void, PlanImportError>{};
  }
  Date today = provider_trial_today();
  if (login.provider == "lila") {
    auto lessons = co_await lila_fetch_lessons(std::move(access), today);
    if (!lessons) co_return std::unexpected(lessons.error());
    co_return std::expected<void, PlanImportError>{};
  }
  if (login.provider == "ecop") {
    // A named job: a capturing temporary inside the awaited expression is destroyed twice by
    // this compiler's coroutines.
    auto read_transport = [pool] { return db::load_ecop_transport(*pool); };
    auto transport = co_await runtime::spawn_blocking(std::move(read_transport));
    if (!transport) co_return std::unexpected(PlanImportError::internal(transport.error()));
    auto lessons = co_await ecop_fetch_lessons(pool, master_key, std::move(access), std::move(*transport), today, today);
    if (!lessons) co_return std::unexpected(lessons.error());
    co_return std::expected<void, PlanImportError>{};
  }
  co_return std::unexpected(PlanImportError::unknown_provider());
}

runtime::awaitable<std::expected<void, PlanImportError>> run_provider_login_test(std::shared_ptr<db::Pool> pool,
                                                                                  config::Key32 master_key,
                                                                                  ProviderLoginForm form) {
  auto password = co_await resolve_form_password(pool, master_key, form);
  if (!password) co_return std::unexpected(password.error());
  form.password = std::move(*password);
  co_return co_await test_provider_login(std::move(pool), master_key, std::move(form));
}

runtime::awaitable<std::expected<void, PlanImportError>> run_provider_login_save(std::shared_ptr<db::Pool> pool,
                                                                                  config::Key32 master_key,
                                                                                  ProviderLoginForm form) {
  auto password = co_await resolve_form_password(pool, master_key, form);
  if (!password) co_return std::unexpected(password.error());
  form.password = std::move(*password);
  auto tried = co_await test_provider_login(pool, master_key, form);
  if (!tried) co_return std::unexpected(tried.error());
  auto store = [pool, master_key, form = std::move(form)] {
    return store_provider_credentials(master_key, *pool, form.provider, form.server_url, form.username, form.password);
  };
  co_return co_await runtime::spawn_blocking(std::move(store));
}

}  // namespace quorel::plan_import
