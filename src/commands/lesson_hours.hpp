// The desktop commands of the lesson-hour screen: a preview and an apply for each provider that
// takes lesson hours. The command's name picks the provider, never the settings.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "plan_import/provider_kind.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::core {
struct AppState;
}
// The records are named, not used: their headers come with the units that read them.
namespace quorel::lesson_hours {
struct ApplyItemView;
struct SaatApplyBody;
struct SaatApplyResult;
struct SaatPreviewRow;
}  // namespace quorel::lesson_hours
namespace quorel::plans {
struct DateBody;
}
namespace quorel::wire {
class GivenDate;
}

namespace quorel::commands {

// The pool and key ("pool_unavailable", "no_master_key"), the strict date ("bad date: …"), then
// the preview.
runtime::awaitable<std::expected<std::vector<lesson_hours::SaatPreviewRow>, std::string>> run_saat_preview_command(
    const core::AppState& state, wire::GivenDate date, plan_import::ProviderKind provider);

// The pool and key, the apply, then the audit {"applied", "submitted"} under `action`; a failed
// apply records nothing.
runtime::awaitable<std::expected<std::vector<lesson_hours::SaatApplyResult>, std::string>> run_saat_apply_command(
    const core::AppState& state, std::vector<lesson_hours::ApplyItemView> rows, plan_import::ProviderKind provider,
    std::string action);

struct CommandEntry;

// The lesson-hour commands, declared once (commands/declare.hpp).
struct YopeckSaatPreview
    : Command<"yopeck_saat_preview", plans::DateBody, std::vector<lesson_hours::SaatPreviewRow>> {};
struct EcopSaatPreview : Command<"ecop_saat_preview", plans::DateBody, std::vector<lesson_hours::SaatPreviewRow>> {};
struct LilaSaatPreview : Command<"lila_saat_preview", plans::DateBody, std::vector<lesson_hours::SaatPreviewRow>> {};
struct YopeckSaatApply
    : Command<"yopeck_saat_apply", lesson_hours::SaatApplyBody, std::vector<lesson_hours::SaatApplyResult>> {};
struct EcopSaatApply
    : Command<"ecop_saat_apply", lesson_hours::SaatApplyBody, std::vector<lesson_hours::SaatApplyResult>> {};
struct LilaSaatApply
    : Command<"lila_saat_apply", lesson_hours::SaatApplyBody, std::vector<lesson_hours::SaatApplyResult>> {};

std::span<const CommandEntry> lesson_hour_commands();

}  // namespace quorel::commands
