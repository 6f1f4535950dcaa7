#include "people/local.hpp"

#include "db/queries/row.hpp"
#include "people/person.hpp"

#include <algorithm>

namespace quorel::people {

namespace {

struct NumberRow {
  std::string uuid;
  std::string source;
  std::string number;
  std::optional<util::UtcStamp> deleted_at;
  std::optional<std::string> merged_into_uuid;
  std::optional<std::int32_t> individual_type;
};

std::expected<std::optional<CanonicalPersonState>, PeopleError> canonical_of_merged(db::Connection& conn,
                                                                                    const std::string& uuid) {
  auto standing = resolve_canonical_person(conn, uuid);
  if (!standing) return std::optional<CanonicalPersonState>{};
  auto st = conn.prepare("SELECT deleted_at, individual_type FROM individuals WHERE uuid = ?", *standing);
  if (!st) return std::unexpected(people_internal_error("load canonical person", st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(people_internal_error("load canonical person", row.error()));
  if (!*row) return std::optional<CanonicalPersonState>{};
  db::RowReader r(*st);
  auto deleted = r.get<std::optional<std::string>>("deleted_at");
  if (!deleted) return std::unexpected(people_internal_error("load canonical person", deleted.error()));
  auto type = r.get<std::optional<std::int32_t>>("individual_type");
  if (!type) return std::unexpected(people_internal_error("load canonical person", type.error()));
  return std::optional<CanonicalPersonState>(CanonicalPersonState{*standing, deleted->has_value(), *type});
}

}  // namespace

std::expected<void, PeopleError> write_person_contact(db::Connection& conn, const std::string& uuid,
                                                      const std::optional<std::string>& phone) {
  if (phone) {
    auto r = conn.execute(
        "INSERT INTO individual_contact (uuid, phone, updated_at) VALUES (?, ?, datetime('now'))\n"
        "ON CONFLICT(uuid) DO UPDATE SET phone = excluded.phone, updated_at = datetime('now')",
        uuid, *phone);
    if (!r) return std::unexpected(people_internal_error("write person contact", r.error()));
    return {};
  }
  auto r = conn.execute("DELETE FROM individual_contact WHERE uuid = ?", uuid);
  if (!r) return std::unexpected(people_internal_error("delete person contact", r.error()));
  return {};
}

std::expected<std::vector<DuplicateIdentityCandidate>, PeopleError> find_duplicate_identity(
    db::Connection& conn, const std::optional<std::string>& number, const std::optional<std::string>& exclude) {
  std::vector<DuplicateIdentityCandidate> out;
  if (!number) return out;
  // Compared here, not in SQL: a stored number with blanks or separators is the same number.
  std::vector<NumberRow> rows;
  auto walked = conn.for_each(
      "SELECT uuid, source, identity_number_plain, deleted_at, merged_into_uuid, individual_type\n"
      "FROM individuals WHERE identity_number_plain IS NOT NULL AND (?1 IS NULL OR uuid <> ?1)",
      [&rows](const db::Statement& st) -> db::Result<void> {
        db::RowReader r(st);
        NumberRow row;
        auto uuid = r.get<std::string>("uuid");
        if (!uuid) return std::unexpected(uuid.error());
        auto source = r.get<std::string>("source");
        if (!source) return std::unexpected(source.error());
        auto plain = r.get<std::string>("identity_number_plain");
        if (!plain) return std::unexpected(plain.error());
        auto deleted = r.get<std::optional<util::UtcStamp>>("deleted_at");
        if (!deleted) return std::unexpected(deleted.error());
        auto merged = r.get<std::optional<std::string>>("merged_into_uuid");
        if (!merged) return std::unexpected(merged.error());
        auto type = r.get<std::optional<std::int32_t>>("individual_type");
        if (!type) return std::unexpected(type.error());
        rows.push_back(NumberRow{std::move(*uuid), std::move(*source), std::move(*plain), std::move(*deleted),
                                 std::move(*merged), *type});
        return {};
      },
      exclude);
  if (!walked) return std::unexpected(people_internal_error("find duplicate identity", walked.error()));

  for (auto& row : rows) {
    auto normalised = normalize_identity_number(row.number);
    if (!normalised || !*normalised || **normalised != *number) continue;
    if (row.merged_into_uuid && exclude) {
      auto standing = resolve_canonical_person(conn, row.uuid);
      if (!standing) return std::unexpected(standing.error());
      if (*standing == *exclude) continue;
    }
    DuplicateIdentityCandidate c;
    if (row.source == "local") {
      c.source = PersonSource::local;
    } else if (row.source == "zuv") {
      c.source = PersonSource::zuv;
    } else {
      return std::unexpected(people_internal_error("decode duplicate source", "unknown individual source: " + row.source));
    }
    if (!row.merged_into_uuid) {
      c.canonical = CanonicalPersonState{row.uuid, row.deleted_at.has_value(), row.individual_type};
    } else {
      auto canonical = canonical_of_merged(conn, row.uuid);
      if (!canonical) return std::unexpected(canonical.error());
      c.canonical = std::move(*canonical);
    }
    c.uuid = std::move(row.uuid);
    c.deleted_at = std::move(row.deleted_at);
    c.merged_into_uuid = std::move(row.merged_into_uuid);
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
  return out;
}

std::expected<Individual, PeopleError> create_local_person_tx(db::Pool& pool, const CreateLocalPersonInput& input) {
  if (input.individual_type != 1 && input.individual_type != 2) return std::unexpected(PeopleErrorKind::role_invalid);
  auto valid = validate_local_person_input(input.full_name_plain, input.identity_number_plain, input.show_in_planning,
                                           input.visible_weekdays, input.phone);
  if (!valid) return std::unexpected(valid.error());
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(people_internal_error("begin create local person", conn.error()));
  auto tx = db::Transaction::immediate(**conn);
  if (!tx) return std::unexpected(people_internal_error("begin create local person", tx.error()));
  auto& c = tx->connection();
  auto duplicates = find_duplicate_identity(c, valid->identity_number_plain, std::nullopt);
  if (!duplicates) return std::unexpected(duplicates.error());
  if (!duplicates->empty()) return std::unexpected(PeopleError::identity_duplicate(std::move(*duplicates)));
  const auto uuid = local_person_uuid();
  auto inserted = c.execute(
      "INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number, identity_number_plain,\n"
      "  individual_type, visible_weekdays, show_in_planning, source, fetched_at, updated_at, plain_updated_at)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'local', datetime('now'), datetime('now'), datetime('now'))",
      uuid, valid->full_name, valid->full_name_plain, valid->identity_number, valid->identity_number_plain,
      input.individual_type, valid->visible_weekdays, valid->show_in_planning);
  if (!inserted) return std::unexpected(people_internal_error("insert local person", inserted.error()));
  if (auto w = write_person_contact(c, uuid, valid->phone); !w) return std::unexpected(w.error());
  auto created = load_individual(c, uuid);
  if (!created) return std::unexpected(created.error());
  if (!*created) return std::unexpected(PeopleErrorKind::internal_error);
  if (auto r = tx->commit(); !r) return std::unexpected(people_internal_error("commit create local person", r.error()));
  return std::move(**created);
}

std::expected<void, PeopleError> update_local_person_row(db::Connection& conn, const std::string& uuid,
                                                         const ValidatedLocalPerson& person) {
  if (auto r = update_local_person_fields(conn, uuid, person); !r) return r;
  return write_person_contact(conn, uuid, person.phone);
}

std::expected<void, PeopleError> update_local_person_fields(db::Connection& conn, const std::string& uuid,
                                                            const ValidatedLocalPerson& person) {
  auto changed = conn.execute(
      "UPDATE individuals SET full_name = ?, full_name_plain = ?, identity_number = ?, identity_number_plain = ?,\n"
      "  visible_weekdays = ?, show_in_planning = ?, updated_at = datetime('now'), plain_updated_at = datetime('now')\n"
      "WHERE uuid = ? AND source = 'local' AND deleted_at IS NULL AND merged_into_uuid IS NULL",
      person.full_name, person.full_name_plain, person.identity_number, person.identity_number_plain,
      person.visible_weekdays, person.show_in_planning, uuid);
  if (!changed) return std::unexpected(people_internal_error("update local person", changed.error()));
  if (*changed != 1) return std::unexpected(PeopleErrorKind::person_not_found);
  return {};
}

std::expected<Individual, PeopleError> update_local_person_tx(db::Pool& pool, const UpdateLocalPersonInput& input) {
  auto valid = validate_local_person_input(input.full_name_plain, input.identity_number_plain, input.show_in_planning,
                                           input.visible_weekdays, input.phone);
  if (!valid) return std::unexpected(valid.error());
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(people_internal_error("begin update local person", conn.error()));
  auto tx = db::Transaction::immediate(**conn);
  if (!tx) return std::unexpected(people_internal_error("begin update local person", tx.error()));
  auto& c = tx->connection();
  auto current = load_individual(c, input.uuid);
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::unexpected(PeopleErrorKind::person_not_found);
  if ((*current)->merged_into_uuid) return std::unexpected(PeopleError::person_merged(*(*current)->merged_into_uuid));
  if ((*current)->deleted_at) return std::unexpected(PeopleErrorKind::person_deleted);
  if ((*current)->source != PersonSource::local) return std::unexpected(PeopleErrorKind::person_not_local);
  auto duplicates = find_duplicate_identity(c, valid->identity_number_plain, input.uuid);
  if (!duplicates) return std::unexpected(duplicates.error());
  if (!duplicates->empty()) return std::unexpected(PeopleError::identity_duplicate(std::move(*duplicates)));
  if (auto w = update_local_person_row(c, input.uuid, *valid); !w) return std::unexpected(w.error());
  auto updated = load_individual(c, input.uuid);
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return std::unexpected(PeopleErrorKind::internal_error);
  if (auto r = tx->commit(); !r) return std::unexpected(people_internal_error("commit update local person", r.error()));
  return std::move(**updated);
}

}  // namespace quorel::people
