#include "db/queries/plan_guard.hpp"

#include "db/queries/row.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorel::db {

namespace {

constexpr std::string_view kPrefix = "plan_guard:";
constexpr std::string_view kLessonKindNotFound = "lesson_kind_not_found";
constexpr std::string_view kServiceNotFound = "service_not_found";
constexpr std::string_view kPersonNotFound = "person_not_found";
constexpr std::string_view kPersonMerged = "person_merged";
constexpr std::string_view kPersonDeleted = "person_deleted";
constexpr std::string_view kEducatorRoleInvalid = "educator_role_invalid";
constexpr std::string_view kStudentRoleInvalid = "student_role_invalid";

constexpr std::int32_t kStudentType = 1;
constexpr std::int32_t kEducatorType = 2;

// Far below SQLite's limit on bound parameters (32766), so a plan with any number of students
// reads its people in a few statements.
constexpr std::size_t kPeoplePerStatement = 500;

DbError code(std::string_view name, std::string_view detail = {}) {
  std::string text(kPrefix);
  text += name;
  if (!detail.empty()) {
    text += ':';
    text += detail;
  }
  return DbError::invalid_data(std::move(text));
}

Result<PersonCheckRow> read_person_check_row(const RowReader& r) {
  using P = PersonCheckRow;
  return read_fields(r, P{}, std::pair{&P::uuid, "uuid"}, std::pair{&P::individual_type, "individual_type"},
                     std::pair{&P::deleted_at, "deleted_at"}, std::pair{&P::merged_into_uuid, "merged_into_uuid"});
}

std::expected<GuardPeople, DbError> read_people(Connection& c, const std::vector<std::string>& uuids) {
  GuardPeople people;
  for (std::size_t start = 0; start < uuids.size(); start += kPeoplePerStatement) {
    std::size_t n = std::min(kPeoplePerStatement, uuids.size() - start);
    std::string sql = "SELECT uuid, individual_type, deleted_at, merged_into_uuid FROM individuals WHERE uuid IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    // Kept prepared: every plan save runs it, mostly with the same few lengths.
    auto kept = c.prepare_cached(sql);
    if (!kept) return std::unexpected(DbError::query(kept.error()));
    Statement& st = **kept;
    const ResetOnExit reset{st};
    for (std::size_t i = 0; i < n; ++i) {
      if (auto b = st.bind(static_cast<int>(i + 1), uuids[start + i]); !b) {
        return std::unexpected(DbError::query(b.error()));
      }
    }
    while (true) {
      auto row = st.step();
      if (!row) return std::unexpected(DbError::query(row.error()));
      if (!*row) break;
      auto person = read_person_check_row(RowReader(st));
      if (!person) return std::unexpected(DbError::query(person.error()));
      auto key = person->uuid;
      people.insert_or_assign(std::move(key), std::move(*person));
    }
  }
  return people;
}

}  // namespace

std::expected<const PersonCheckRow*, DbError> check_guard_person(const GuardPeople& people, const std::string& uuid) {
  auto it = people.find(uuid);
  if (it == people.end()) return std::unexpected(code(kPersonNotFound, uuid));
  const auto& p = it->second;
  // Merged is reported before deleted: the answer names the person who took this one over.
  if (p.merged_into_uuid) return std::unexpected(code(kPersonMerged, uuid + "|" + *p.merged_into_uuid));
  if (p.deleted_at) return std::unexpected(code(kPersonDeleted, uuid));
  return &p;
}

std::expected<void, DbError> check_plan_guard(Transaction& tx, std::string_view educator_uuid,
                                              std::span<const std::string> student_uuids,
                                              std::span<const StudentServicePick> service_picks,
                                              std::int64_t lesson_kind_id) {
  Connection& c = tx.connection();

  // As the transaction's first write this takes SQLite's write lock at once, even in a deferred
  // transaction; it changes no value and its row count does not matter.
  {
    auto lock = c.prepare_cached("UPDATE app_settings SET id = id WHERE id = 1");
    if (!lock) return std::unexpected(DbError::query(lock.error()));
    auto r = (*lock)->run();
    (*lock)->reset();
    if (!r) return std::unexpected(DbError::query(r.error()));
  }

  auto kind = c.query_value_cached<std::int64_t>("SELECT 1 FROM lesson_kinds WHERE id = ?1", lesson_kind_id);
  if (!kind) return std::unexpected(DbError::query(kind.error()));
  if (!*kind) return std::unexpected(code(kLessonKindNotFound));

  std::vector<std::int64_t> verified;
  for (const auto& pick : service_picks) {
    for (const auto& id : {pick.service_id, pick.return_service_id}) {
      if (!id || std::find(verified.begin(), verified.end(), *id) != verified.end()) continue;
      auto found = c.query_value_cached<std::int64_t>("SELECT 1 FROM services WHERE id = ?1", *id);
      if (!found) return std::unexpected(DbError::query(found.error()));
      if (!*found) return std::unexpected(code(kServiceNotFound));
      verified.push_back(*id);
    }
  }

  std::string educator(educator_uuid);
  std::vector<std::string> uuids{educator};
  for (const auto& s : student_uuids) {
    if (std::find(uuids.begin(), uuids.end(), s) == uuids.end()) uuids.push_back(s);
  }
  auto people = read_people(c, uuids);
  if (!people) return std::unexpected(people.error());

  auto e = check_guard_person(*people, educator);
  if (!e) return std::unexpected(e.error());
  if ((*e)->individual_type != kEducatorType) return std::unexpected(code(kEducatorRoleInvalid, educator));

  for (const auto& s : student_uuids) {
    auto p = check_guard_person(*people, s);
    if (!p) return std::unexpected(p.error());
    if ((*p)->individual_type != kStudentType) return std::unexpected(code(kStudentRoleInvalid, s));
  }
  return {};
}

std::optional<nlohmann::ordered_json> plan_guard_issue(const DbError& error) {
  if (error.kind != DbError::Kind::invalid_data) return std::nullopt;
  std::string_view text = error.text;
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());

  nlohmann::ordered_json issue;
  if (text == kLessonKindNotFound || text == kServiceNotFound) {
    issue["kind"] = text;
    return issue;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto name = text.substr(0, colon);
  auto detail = text.substr(colon + 1);
  if (name == kPersonMerged) {
    auto bar = detail.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    issue["kind"] = name;
    issue["person_uuid"] = detail.substr(0, bar);
    issue["target_uuid"] = detail.substr(bar + 1);
    return issue;
  }
  if (name == kPersonNotFound || name == kPersonDeleted || name == kEducatorRoleInvalid ||
      name == kStudentRoleInvalid) {
    issue["kind"] = name;
    issue["person_uuid"] = detail;
    return issue;
  }
  return std::nullopt;
}

}  // namespace quorel::db
