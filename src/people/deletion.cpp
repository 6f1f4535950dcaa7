#include "people/deletion.hpp"

#include "db/queries/row.hpp"
#include "log/log.hpp"
#include "people/person.hpp"

#include <nlohmann/json.hpp>

namespace quorel::people {

namespace {

bool has_lineage(const Individual& person, const PersonReferenceCounts& counts) {
  return person.merged_into_uuid.has_value() || counts.merge_aliases > 0 || counts.merge_history > 0;
}

// One "BEGIN IMMEDIATE" transaction around `body` with the person loaded; the commit after it.
template <class T, class Body>
std::expected<T, PeopleError> with_person(db::Pool& pool, const std::string& uuid, std::string_view begin_label,
                                          std::string_view commit_label, Body&& body) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(people_internal_error(begin_label, conn.error()));
  auto tx = db::Transaction::immediate(**conn);
  if (!tx) return std::unexpected(people_internal_error(begin_label, tx.error()));
  auto person = load_individual(tx->connection(), uuid);
  if (!person) return std::unexpected(person.error());
  if (!*person) return std::unexpected(PeopleErrorKind::person_not_found);
  std::expected<T, PeopleError> done = body(tx->connection(), **person);
  if (!done) return done;
  if (auto c = tx->commit(); !c) return std::unexpected(people_internal_error(commit_label, c.error()));
  return done;
}

std::expected<Individual, PeopleError> reload(db::Connection& conn, const std::string& uuid) {
  auto again = load_individual(conn, uuid);
  if (!again) return std::unexpected(again.error());
  if (!*again) return std::unexpected(PeopleErrorKind::internal_error);
  return std::move(**again);
}

}  // namespace

std::expected<PersonReferenceCounts, PeopleError> count_person_references(db::Connection& conn,
                                                                          const std::string& uuid) {
  auto st = conn.prepare(
      "SELECT\n"
      "  (SELECT COUNT(*) FROM activities WHERE individual_uuid = ?1) AS activities,\n"
      "  (SELECT COUNT(*) FROM plans WHERE educator_zuv_uuid = ?1) AS educator_plans,\n"
      "  (SELECT COUNT(*) FROM plans WHERE shifted_by_uuid = ?1) AS shifted_plans,\n"
      "  (SELECT COUNT(*) FROM plan_students WHERE student_zuv_uuid = ?1) AS student_plans,\n"
      "  (SELECT COUNT(*) FROM users WHERE scoped_educator_uuid = ?1) AS mobile_scopes,\n"
      "  (SELECT COUNT(*) FROM external_person_links WHERE zuv_uuid = ?1) AS external_person_links,\n"
      "  (SELECT COUNT(*) FROM individuals WHERE merged_into_uuid = ?1) AS merge_aliases,\n"
      "  (SELECT COUNT(*) FROM person_merge_history WHERE source_uuid = ?1 OR target_uuid = ?1) AS merge_history",
      uuid);
  if (!st) return std::unexpected(people_internal_error("count person references", st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(people_internal_error("count person references", row.error()));
  if (!*row) return std::unexpected(people_internal_error("count person references", db::kNoRows));
  PersonReferenceCounts counts;
  db::RowReader r(*st);
  for (auto [name, into] : {std::pair{"activities", &counts.activities},
                            std::pair{"educator_plans", &counts.educator_plans},
                            std::pair{"shifted_plans", &counts.shifted_plans},
                            std::pair{"student_plans", &counts.student_plans},
                            std::pair{"mobile_scopes", &counts.mobile_scopes},
                            std::pair{"external_person_links", &counts.external_person_links},
                            std::pair{"merge_aliases", &counts.merge_aliases},
                            std::pair{"merge_history", &counts.merge_history}}) {
    auto v = r.get<std::int64_t>(name);
    if (!v) return std::unexpected(people_internal_error("count person references", v.error()));
    *into = *v;
  }
  auto screens = conn.for_each(
      "SELECT config_json FROM screens WHERE kind = 'educator_session_tracking'",
      [&](const db::Statement& s) -> db::Result<void> {
        auto text = db::RowReader(s).get<std::string>("config_json");
        if (!text) return std::unexpected(text.error());
        nlohmann::json doc;
        try {
          doc = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::exception& e) {
          log::warn(people_log_target(), "invalid educator session config blocks person hard delete",
                    {{"error", std::string(e.what())}});
          ++counts.educator_session_screens;
          return {};
        }
        if (doc.is_object()) {
          auto it = doc.find("educator_uuid");
          if (it != doc.end() && it->is_string() && it->get_ref<const std::string&>() == uuid) {
            ++counts.educator_session_screens;
          }
        }
        return {};
      });
  if (!screens) {
    return std::unexpected(people_internal_error("load educator session screen references", screens.error()));
  }
  return counts;
}

bool person_references_any(const PersonReferenceCounts& c) {
  return c.activities > 0 || c.educator_plans > 0 || c.shifted_plans > 0 || c.student_plans > 0 ||
         c.mobile_scopes > 0 || c.external_person_links > 0 || c.educator_session_screens > 0;
}

PersonDeletePreview person_delete_preview_summary(const Individual& person, const PersonReferenceCounts& counts) {
  PersonDeletePreview p;
  p.uuid = person.uuid;
  p.source = person.source;
  p.deleted_at = person.deleted_at;
  p.merged_into_uuid = person.merged_into_uuid;
  p.references = counts;
  p.lineage_exists = has_lineage(person, counts);
  p.hard_delete_eligible = !p.lineage_exists && !person_references_any(counts);
  p.may_reappear_after_sync = person.source == PersonSource::zuv;
  return p;
}

std::expected<Individual, PeopleError> soft_delete_person(db::Pool& pool, const std::string& uuid) {
  return with_person<Individual>(
      pool, uuid, "begin soft delete person", "commit soft delete person",
      [&uuid](db::Connection& conn, const Individual& person) -> std::expected<Individual, PeopleError> {
        if (person.merged_into_uuid) return std::unexpected(PeopleError::person_merged(*person.merged_into_uuid));
        if (!person.deleted_at) {
          auto r = conn.execute(
              "UPDATE individuals SET deleted_at = datetime('now'), updated_at = datetime('now')\n"
              "WHERE uuid = ? AND deleted_at IS NULL AND merged_into_uuid IS NULL",
              uuid);
          if (!r) return std::unexpected(people_internal_error("soft delete person", r.error()));
        }
        return reload(conn, uuid);
      });
}

std::expected<Individual, PeopleError> restore_person(db::Pool& pool, const std::string& uuid) {
  return with_person<Individual>(
      pool, uuid, "begin restore person", "commit restore person",
      [&uuid](db::Connection& conn, const Individual& person) -> std::expected<Individual, PeopleError> {
        if (person.merged_into_uuid) {
          return std::unexpected(PeopleError::merged_person_not_restorable(*person.merged_into_uuid));
        }
        if (person.deleted_at) {
          auto r = conn.execute(
              "UPDATE individuals SET deleted_at = NULL, updated_at = datetime('now')\n"
              "WHERE uuid = ? AND merged_into_uuid IS NULL",
              uuid);
          if (!r) return std::unexpected(people_internal_error("restore person", r.error()));
        }
        return reload(conn, uuid);
      });
}

std::expected<PersonHardDeleteResult, PeopleError> hard_delete_person(db::Pool& pool, const std::string& uuid) {
  return with_person<PersonHardDeleteResult>(
      pool, uuid, "begin hard delete person", "commit hard delete person",
      [&uuid](db::Connection& conn,
              const Individual& person) -> std::expected<PersonHardDeleteResult, PeopleError> {
        auto counts = count_person_references(conn, uuid);
        if (!counts) return std::unexpected(counts.error());
        if (has_lineage(person, *counts)) return std::unexpected(PeopleError::hard_delete_lineage_exists(*counts));
        if (person_references_any(*counts)) return std::unexpected(PeopleError::hard_delete_has_references(*counts));
        if (auto r = conn.execute("DELETE FROM person_merge_candidates WHERE person_a_uuid = ?1 OR person_b_uuid = ?1",
                                  uuid);
            !r) {
          return std::unexpected(people_internal_error("delete person merge candidates", r.error()));
        }
        if (auto r = conn.execute("DELETE FROM individual_contact WHERE uuid = ?", uuid); !r) {
          return std::unexpected(people_internal_error("delete person contact", r.error()));
        }
        auto removed = conn.execute("DELETE FROM individuals WHERE uuid = ?", uuid);
        if (!removed) return std::unexpected(people_internal_error("hard delete person", removed.error()));
        if (*removed != 1) return std::unexpected(PeopleErrorKind::person_not_found);
        return PersonHardDeleteResult{person.uuid, person.source, person.source == PersonSource::zuv};
      });
}

std::expected<PersonDeletePreview, PeopleError> preview_person_delete(db::Pool& pool, const std::string& uuid) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(people_internal_error("acquire delete preview connection", conn.error()));
  auto person = load_individual(**conn, uuid);
  if (!person) return std::unexpected(person.error());
  if (!*person) return std::unexpected(PeopleErrorKind::person_not_found);
  auto counts = count_person_references(**conn, uuid);
  if (!counts) return std::unexpected(counts.error());
  return person_delete_preview_summary(**person, *counts);
}

}  // namespace quorel::people
