// The two entries of the lesson-hour write-back: the preview of one date and the apply of the
// chosen rows of one day, for the provider given; and the stored login and provider they read.
#pragma once

#include "config/keys.hpp"
#include "lesson_hours/records.hpp"
#include "lesson_hours/wecos_saat.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/provider_kind.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::lesson_hours {

inline constexpr std::string_view kNoCredentials = "no_credentials";
inline constexpr std::string_view kCredentialsError = "credentials_error";

std::string_view provider_name(plan_import::ProviderKind provider);

// The stored login, "no_credentials", or "credentials_error" (the cause goes to the log only).
runtime::awaitable<std::expected<plan_import::ProviderCredentials, std::string>> load_saat_credentials(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::string provider);

// The configured provider's name as stored, "no_provider" when empty, or the database error.
runtime::awaitable<std::expected<std::string, std::string>> load_external_provider(std::shared_ptr<db::Pool> pool);

// One row per provider record of the date, or one error text for the whole date.
runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> saat_preview(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::chrono::year_month_day date,
    plan_import::ProviderKind provider);

// One result per row, in order, or one error text when the call as a whole failed. `wecos`
// replaces the WEÇOS correction's address, browser and waits (tests); by default the settings.
runtime::awaitable<std::expected<std::vector<SaatApplyResult>, std::string>> saat_apply(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::ProviderKind provider,
    std::vector<ApplyItemView> rows, std::optional<WecosSaatOptions> wecos = std::nullopt);

}  // namespace quorel::lesson_hours
