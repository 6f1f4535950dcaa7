#include "lesson_hours/service.hpp"

#include "core/browser_jobs.hpp"
#include "db/pool.hpp"
#include "db/queries/settings_rows.hpp"
#include "lesson_hours/ecop_saat.hpp"
#include "lesson_hours/lila_saat.hpp"
#include "lesson_hours/wecos_saat.hpp"
#include "lesson_hours/yopeck_saat.hpp"
#include "log/log.hpp"
#include "plan_import/wecos_session.hpp"
#include "runtime/runtime.hpp"

#include <exception>

namespace quorel::lesson_hours {

namespace {

std::string_view import_error_kind(plan_import::PlanImportError::Kind k) {
  using K = plan_import::PlanImportError::Kind;
  switch (k) {
    case K::unknown_provider: return "UnknownProvider";
    case K::no_credentials: return "NoCredentials";
    case K::login_failed: return "LoginFailed";
    case K::person_unavailable: return "PersonUnavailable";
    case K::provider: return "Provider";
    case K::internal: return "Internal";
    case K::validation: return "Validation";
  }
  return "Internal";
}

}  // namespace

std::string_view provider_name(plan_import::ProviderKind provider) {
  switch (provider) {
    case plan_import::ProviderKind::Lila: return "lila";
    case plan_import::ProviderKind::Ecop: return "ecop";
    case plan_import::ProviderKind::Yopeck: return "yopeck";
  }
  return "lila";
}

runtime::awaitable<std::expected<plan_import::ProviderCredentials, std::string>> load_saat_credentials(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::string provider) {
  // Named before the wait: a lambda built inside a co_await expression copies the coroutine's
  // parameters wrongly with this compiler.
  auto read = [pool, master_key, provider] { return plan_import::load_provider_credentials(master_key, *pool, provider); };
  auto loaded = co_await runtime::spawn_blocking(std::move(read));
  if (!loaded) {
    static const std::string target = log::target("saat");
    const auto& e = loaded.error();
    // The message names the database or decryption failure, never the password.
    log::warn(target, provider + " credentials load failed: " + std::string(import_error_kind(e.kind)) + "(\"" +
                          e.message + "\")");
    co_return std::unexpected(std::string(kCredentialsError));
  }
  if (!*loaded) co_return std::unexpected(std::string(kNoCredentials));
  co_return std::move(**loaded);
}

runtime::awaitable<std::expected<std::string, std::string>> load_external_provider(std::shared_ptr<db::Pool> pool) {
  auto read = [pool] { return db::select_external_provider(*pool); };
  auto name = co_await runtime::spawn_blocking(std::move(read));
  if (!name) co_return std::unexpected(name.error());
  if (name->empty()) co_return std::unexpected(std::string("no_provider"));
  co_return std::move(*name);
}

runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> saat_preview(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::chrono::year_month_day date,
    plan_import::ProviderKind provider) {
  switch (provider) {
    case plan_import::ProviderKind::Lila: {
      auto login = co_await load_saat_credentials(pool, master_key, "lila");
      if (!login) co_return std::unexpected(login.error());
      co_return co_await lila_saat_preview_day(std::move(pool), std::move(*login), date);
    }
    case plan_import::ProviderKind::Yopeck: {
      auto login = co_await load_saat_credentials(pool, master_key, "yopeck");
      if (!login) co_return std::unexpected(login.error());
      co_return co_await preview_yopeck_saat_day(std::move(pool), std::move(*login), date);
    }
    case plan_import::ProviderKind::Ecop:
      co_return co_await preview_ecop_saat(std::move(pool), master_key, date);
  }
  co_return std::unexpected(std::string("unknown_provider"));
}

runtime::awaitable<std::expected<std::vector<SaatApplyResult>, std::string>> saat_apply(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::ProviderKind provider,
    std::vector<ApplyItemView> rows, std::optional<WecosSaatOptions> wecos) {
  switch (provider) {
    case plan_import::ProviderKind::Lila: {
      auto login = co_await load_saat_credentials(pool, master_key, "lila");
      if (!login) co_return std::unexpected(login.error());
      co_return co_await lila_saat_apply_day(std::move(*login), std::move(rows));
    }
    case plan_import::ProviderKind::Yopeck: {
      auto login = co_await load_saat_credentials(pool, master_key, "yopeck");
      if (!login) co_return std::unexpected(login.error());
      co_return co_await apply_yopeck_saat_items(std::move(*login), std::move(rows));
    }
    case plan_import::ProviderKind::Ecop: break;
  }
  auto read_transport = [pool] { return db::load_ecop_transport(*pool); };
  auto transport = co_await runtime::spawn_blocking(std::move(read_transport));
  if (!transport) co_return std::unexpected(transport.error());
  if (!plan_import::ecop_transport_is_web(*transport)) {
    auto login = co_await load_saat_credentials(pool, master_key, "ecop");
    if (!login) co_return std::unexpected(login.error());
    co_return co_await ecop_saat_apply_mysql(std::move(*login), std::move(rows));
  }
  auto read_session = [pool, master_key] { return plan_import::load_stored_wecos_session(*pool, master_key); };
  auto session = co_await runtime::spawn_blocking(std::move(read_session));
  if (!session) co_return std::unexpected(session.error());
  std::string base = wecos ? wecos->base_url : core::browser_job_settings().wecos_base;
  auto options = wecos ? std::move(*wecos) : default_wecos_saat_options();
  try {
    auto correcting = core::wecos_correct_lesson_hours(std::move(session->wecos_user), std::move(session->krm_kod),
                                                       std::move(base), clone_saat_rows(rows), std::move(options));
    co_return co_await std::move(correcting);
  } catch (const std::exception& e) {
    co_return std::unexpected("WEÇOS düzeltmesi yarıda kaldı: " + std::string(e.what()));
  }
}

}  // namespace quorel::lesson_hours
