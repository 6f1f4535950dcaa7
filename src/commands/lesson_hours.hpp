// The desktop commands of the lesson-hour screen: a preview and an apply for each provider that
// takes lesson hours. The command's name picks the provider, never the settings.
#pragma once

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
struct YopeckSaatPreview {
  static constexpr std::string_view name = "yopeck_saat_preview";
  using Body = plans::DateBody;
  using Answer = std::vector<lesson_hours::SaatPreviewRow>;
};
struct EcopSaatPreview {
  static constexpr std::string_view name = "ecop_saat_preview";
  using Body = plans::DateBody;
  using Answer = std::vector<lesson_hours::SaatPreviewRow>;
};
struct LilaSaatPreview {
  static constexpr std::string_view name = "lila_saat_preview";
  using Body = plans::DateBody;
  using Answer = std::vector<lesson_hours::SaatPreviewRow>;
};
struct YopeckSaatApply {
  static constexpr std::string_view name = "yopeck_saat_apply";
  using Body = lesson_hours::SaatApplyBody;
  using Answer = std::vector<lesson_hours::SaatApplyResult>;
};
struct EcopSaatApply {
  static constexpr std::string_view name = "ecop_saat_apply";
  using Body = lesson_hours::SaatApplyBody;
  using Answer = std::vector<lesson_hours::SaatApplyResult>;
};
struct LilaSaatApply {
  static constexpr std::string_view name = "lila_saat_apply";
  using Body = lesson_hours::SaatApplyBody;
  using Answer = std::vector<lesson_hours::SaatApplyResult>;
};

std::span<const CommandEntry> lesson_hour_commands();

}  // namespace quorel::commands
