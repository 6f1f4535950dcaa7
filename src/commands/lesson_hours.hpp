// The desktop commands of the lesson-hour screen: a preview and an apply for each provider that
// takes lesson hours. The command's name picks the provider, never the settings.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "plan_import/provider_kind.hpp"

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::lesson_hours {
struct ApplyItemView;
struct SaatApplyBody;
struct SaatApplyResult;
struct SaatPreviewBody;
struct SaatPreviewRow;
}  // namespace quorel::lesson_hours

namespace quorel::commands {

// The preview and the apply, written once: the desktop runs them with the held pool and key
// ("pool_unavailable", "no_master_key"), the web route with its own. The preview's refusal is the
// date that is no date ("bad date: " and the date reader's reason), judged after the pool and the
// key, or the preview's own text. The apply's audit record is
// {"applied", "submitted"} under "<provider>.saat_apply"; a failed apply records nothing.
namespace lesson_hours_steps {
struct SaatPreviewRefusal {
  bool bad_date = false;
  std::string text;
};
runtime::awaitable<std::expected<std::vector<lesson_hours::SaatPreviewRow>, SaatPreviewRefusal>> saat_preview(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::ProviderKind provider,
    lesson_hours::SaatPreviewBody body);
runtime::awaitable<std::expected<Changed<std::vector<lesson_hours::SaatApplyResult>>, std::string>> saat_apply(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::ProviderKind provider,
    std::vector<lesson_hours::ApplyItemView> rows);
}  // namespace lesson_hours_steps

struct CommandEntry;

// The lesson-hour commands, declared once (commands/declare.hpp). The applies' web routes run the
// same step; a missing or unreadable login is the user's to fix (400), any other failure is
// logged before its 500 (web_api/lesson_hours.cpp).
struct YopeckSaatPreview
    : Command<"yopeck_saat_preview", lesson_hours::SaatPreviewBody, std::vector<lesson_hours::SaatPreviewRow>> {};
struct EcopSaatPreview : Command<"ecop_saat_preview", lesson_hours::SaatPreviewBody, std::vector<lesson_hours::SaatPreviewRow>> {};
struct LilaSaatPreview : Command<"lila_saat_preview", lesson_hours::SaatPreviewBody, std::vector<lesson_hours::SaatPreviewRow>> {};
struct YopeckSaatApply
    : Command<"yopeck_saat_apply", lesson_hours::SaatApplyBody, std::vector<lesson_hours::SaatApplyResult>, kAudited> {
  static constexpr WebForm web{};
};
struct EcopSaatApply
    : Command<"ecop_saat_apply", lesson_hours::SaatApplyBody, std::vector<lesson_hours::SaatApplyResult>, kAudited> {
  static constexpr WebForm web{};
};
struct LilaSaatApply
    : Command<"lila_saat_apply", lesson_hours::SaatApplyBody, std::vector<lesson_hours::SaatApplyResult>, kAudited> {
  static constexpr WebForm web{};
};

std::span<const CommandEntry> lesson_hour_commands();

}  // namespace quorel::commands
