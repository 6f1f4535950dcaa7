// A migrated database file holding one duplicate pair (a local student and the same student from
// the Zuv server, one clear identity number), with the rows that refer to people and a whole-
// database snapshot, for the merge preview and merge tests.
#pragma once

#include "merge/candidates.hpp"
#include "merge/execute.hpp"
#include "merge/preview.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorel::test {

inline constexpr const char* kLocal = "local:aaaa";
inline constexpr const char* kZuv = "zuv-0001";

class MergeDbTest : public MigratedPoolTest {
 public:
  void person(const std::string& uuid, const std::string& source, const std::string& full_name,
              std::optional<std::string> plain, std::optional<std::string> tc, int type = 1) {
    run("INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number, identity_number_plain,"
        " individual_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        uuid, source, full_name, plain, tc ? std::optional<std::string>("1*********1") : std::nullopt, tc, type);
  }
  // The pair, found by a refresh: a pending plain_tc_exact candidate.
  void seed_pair() {
    person(kZuv, "zuv", "A*** K***", "Ayşe Kaya", "12345678901");
    person(kLocal, "local", "A*** K***", "  Ayşe   Kaya ", "12345678901");
    value_or_fail(merge::refresh_merge_candidates(*pool));
  }
  std::int64_t plan(const std::string& start, const std::string& end, std::optional<std::string> educator = {},
                    std::optional<std::string> shifted_by = {}) {
    run("INSERT INTO plans (start_at, end_at, educator_zuv_uuid, shifted_by_uuid) VALUES (?1, ?2, ?3, ?4)", start, end,
        educator, shifted_by);
    return *value<std::int64_t>("SELECT max(id) FROM plans");
  }
  std::int64_t plan_student(std::int64_t plan_id, const std::string& uuid, std::optional<std::string> tc = {},
                            std::optional<std::string> external = {}, std::optional<std::int64_t> service = {}) {
    run("INSERT INTO plan_students (plan_id, student_zuv_uuid, student_identity_number, student_external_id,"
        " service_id, service_note) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        plan_id, uuid, tc, external, service, service ? std::optional<std::string>("note " + std::to_string(*service))
                                                       : std::nullopt);
    return *value<std::int64_t>("SELECT max(id) FROM plan_students");
  }
  void activity(const std::string& uuid, const std::string& person, const std::string& time) {
    run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at)"
        " VALUES (?1, ?2, 'entry', ?3, ?3, ?3)",
        uuid, person, time);
  }
  std::int64_t screen(const std::string& kind, const std::string& config) {
    static int n = 0;
    run("INSERT INTO screens (name, kind, mode, access_code, password_enc, password_nonce, kdf_salt, config_json)"
        " VALUES ('s', ?1, 'local', ?2, x'00', x'00', x'00', ?3)",
        kind, "code-" + std::to_string(++n), config);
    return *value<std::int64_t>("SELECT max(id) FROM screens");
  }
  // Every row of every table a merge may touch, as text.
  std::string snapshot() {
    auto conn = value_or_fail(pool->acquire());
    std::string out;
    for (const char* table : {"individuals", "individual_contact", "plans", "plan_students", "activities", "users",
                              "external_person_links", "screens", "person_merge_candidates", "person_merge_history"}) {
      out += std::string("## ") + table + "\n";
      auto st = value_or_fail(conn->prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid"));
      while (value_or_fail(st.step())) {
        for (int i = 0; i < st.column_count(); ++i) out += (st.is_null(i) ? "<null>" : st.column_text(i)) + "|";
        out += "\n";
      }
    }
    return out;
  }
  merge::MergePreview preview(const std::string& source = kLocal, const std::string& target = kZuv) {
    auto p = merge::preview_person_merge_counts(*pool, source, target);
    if (!p) throw std::runtime_error("preview: " + p.error());
    return *p;
  }
  static merge::MergePeopleInput input_from(const merge::MergePreview& p) {
    return merge::MergePeopleInput{p.source.uuid, p.target.uuid, p.evidence_fingerprint, p.merge_revision,
                                   p.recommended_choices};
  }
  db::Result<merge::MergeResult> merge(merge::MergePeopleInput input) {
    return merge::commit_merge_and_refresh_candidates(*pool, std::move(input));
  }
};

}  // namespace quorel::test
