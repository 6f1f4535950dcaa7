// The desktop's person merge: the preview, the merge with its audit record, and what follows a
// merge (the touched days recomputed, the rewritten screens restarted, the interfaces told).
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/fwd.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::merge {
struct DismissMergeCandidateBody;
struct MergeCandidate;
struct MergePeopleBody;
struct MergePreview;
struct MergeResult;
struct PreviewPersonMergeBody;
}  // namespace quorel::merge

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// The merge codes the desktop receives as they are; any other text becomes "internal_error",
// logged first as "person merge command failed".
std::string merge_command_error(std::string_view text);

// Declared once (commands/declare.hpp): the desktop's entries and the web routes are made from
// these. Without a database each answers "internal_error", after reading its arguments.
struct PreviewPersonMerge : Command<"preview_person_merge", merge::PreviewPersonMergeBody, merge::MergePreview> {};
// The merge, its audit record, then the awaited follow-up; a refusal answers its code and nothing
// follows it.
struct MergePeople : Command<"merge_people", merge::MergePeopleBody, merge::MergeResult> {
  static constexpr WebForm web{};
};
struct ListPersonMergeCandidates
    : Command<"list_person_merge_candidates", NoArgs, std::vector<merge::MergeCandidate>> {};
struct TakeUnsurfacedPersonMergeCandidates
    : Command<"take_unsurfaced_person_merge_candidates", NoArgs, std::vector<merge::MergeCandidate>> {};
// The pending count after the dismissal ({"pending_count": n} on the web).
struct DismissPersonMergeCandidate
    : Command<"dismiss_person_merge_candidate", merge::DismissMergeCandidateBody, std::uint64_t> {
  static constexpr WebForm web{.answer = WebAnswer::field, .field = "pending_count"};
};

// The steps of the merge's reads and writes on the database, written once: the desktop runs them on
// the blocking pool, the web route (web_api/people.cpp) on its own. Each write answers its value
// and audit record; any step fails with the merge's error text, which each surface words its own way.
namespace merge_steps {
std::expected<Changed<merge::MergeResult>, std::string> merge_people(db::Pool& pool, const merge::MergePeopleBody& body);
std::expected<Changed<std::uint64_t>, std::string> dismiss_person_merge_candidate(
    db::Pool& pool, const merge::DismissMergeCandidateBody& body);

// The reads, one call on the database each.
std::expected<merge::MergePreview, std::string> preview_person_merge(db::Pool& pool,
                                                                     const merge::PreviewPersonMergeBody& body);
std::expected<std::vector<merge::MergeCandidate>, std::string> pending_candidates(db::Pool& pool);
std::expected<std::vector<merge::MergeCandidate>, std::string> take_unsurfaced_candidates(db::Pool& pool);
}  // namespace merge_steps

// The desktop entries of the commands above.
std::span<const CommandEntry> merge_commands();

}  // namespace quorel::commands
