#include "merge/auto_merge.hpp"

#include "log/log.hpp"
#include "merge/candidates.hpp"
#include "merge/execute.hpp"
#include "merge/preview.hpp"

#include <unordered_map>

namespace quorel::merge {

namespace {

const std::string& auto_merge_target() {
  static const std::string t = log::target("service::person_merge");
  return t;
}

}  // namespace

db::Result<std::vector<MergeResult>> auto_merge_after_sync(db::Pool& pool) {
  // The refresh writes the pending row that the preview and the merge of each pair need.
  if (auto refreshed = refresh_merge_candidates(pool); !refreshed) return std::unexpected(refreshed.error());
  auto people = load_unmerged_merge_people(pool);
  if (!people) return std::unexpected(people.error());

  // Every strong pair is one the candidate search finds (strong evidence is evidence), so only
  // those pairs are tested, in the order a walk over all pairs would meet them.
  std::unordered_map<std::string_view, const MergePerson*> by_uuid;
  by_uuid.reserve(people->size());
  for (const auto& p : *people) by_uuid.emplace(p.uuid, &p);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_map<std::string, int> strong_count;
  for (const auto& found : collect_candidate_pairs(*people)) {
    if (found.evidence != MergeEvidence::plain_tc_exact && found.evidence != MergeEvidence::masked_tc_and_name)
      continue;
    auto a = by_uuid.find(found.person_a_uuid);
    auto b = by_uuid.find(found.person_b_uuid);
    if (a == by_uuid.end() || b == by_uuid.end()) continue;
    auto strong = auto_merge_strong_match(*a->second, *b->second);
    if (!strong) continue;
    ++strong_count[strong->first];
    ++strong_count[strong->second];
    pairs.push_back(std::move(*strong));
  }

  std::vector<MergeResult> merged;
  for (const auto& [local, zuv] : pairs) {
    const std::initializer_list<log::Field> who{{"local", local}, {"zuv", zuv}};
    if (strong_count[local] > 1 || strong_count[zuv] > 1) {
      log::info(auto_merge_target(), "birden fazla güçlü eşleşme — otomatik birleştirme atlandı", who);
      continue;
    }
    auto preview = preview_person_merge_counts(pool, local, zuv);
    if (!preview) {
      log::debug(auto_merge_target(), "otomatik birleştirme önizlemesi atlandı",
                 {{"local", local}, {"zuv", zuv}, {"error", preview.error()}});
      continue;
    }
    if (!preview->plan_conflicts.empty()) {
      log::info(auto_merge_target(), "plan çakışması — otomatik birleştirme atlandı",
                {{"local", local}, {"zuv", zuv}, {"conflicts", std::to_string(preview->plan_conflicts.size())}});
      continue;
    }
    auto result = commit_merge_and_refresh_candidates(
        pool, MergePeopleInput{local, zuv, preview->evidence_fingerprint, preview->merge_revision,
                               preview->recommended_choices});
    if (!result) {
      log::warn(auto_merge_target(), "otomatik kişi birleştirme başarısız",
                {{"local", local}, {"zuv", zuv}, {"error", result.error()}});
      continue;
    }
    log::info(auto_merge_target(), "yerel kişi ZUV kişisine otomatik dönüştürüldü", who);
    merged.push_back(std::move(*result));
  }
  return merged;
}

}  // namespace quorel::merge
