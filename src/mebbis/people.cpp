#include "mebbis/people.hpp"

#include "db/queries/people.hpp"
#include "db/queries/row.hpp"
#include "log/log.hpp"
#include "util/json.hpp"
#include "util/person_text.hpp"

namespace quorel::mebbis {

namespace {

const std::string& mebbis_log_target() {
  static const std::string t = log::target("web_server::api_mebbis");
  return t;
}

ZuvPerson as_zuv_person(db::IndividualIdentityRow row) {
  return ZuvPerson{std::move(row.uuid),          std::move(row.full_name),
                   std::move(row.identity_number), std::move(row.full_name_plain),
                   std::move(row.identity_number_plain), row.individual_type.value_or(0)};
}

}  // namespace

db::Result<MatchPersons> select_match_persons(db::Connection& conn) {
  auto st = conn.prepare(
      "SELECT uuid, full_name, full_name_plain, identity_number, identity_number_plain, individual_type "
      "FROM individuals WHERE source = 'zuv' AND deleted_at IS NULL AND merged_into_uuid IS NULL");
  if (!st) return std::unexpected(st.error());
  auto live = db::read_identity_rows(*st);
  if (!live) return std::unexpected(live.error());
  MatchPersons out;
  for (auto& r : live->students) out.students.push_back(as_zuv_person(std::move(r)));
  for (auto& r : live->educators) out.teachers.push_back(as_zuv_person(std::move(r)));
  return out;
}

db::LiveIndividuals identity_rows_of(MatchPersons persons) {
  auto row_of = [](ZuvPerson p) {
    return db::IndividualIdentityRow{std::move(p.uuid),          std::move(p.masked_name),
                                     std::move(p.existing_plain_name), std::move(p.masked_tc),
                                     std::move(p.existing_plain_tc), p.individual_type};
  };
  db::LiveIndividuals out;
  for (auto& p : persons.teachers) out.educators.push_back(row_of(std::move(p)));
  for (auto& p : persons.students) out.students.push_back(row_of(std::move(p)));
  return out;
}

std::expected<MatchPersons, std::string> load_match_persons(db::Pool& pool) {
  auto persons = db::on_pool(pool, [](db::Connection& c) { return select_match_persons(c); });
  if (!persons) {
    log::error(mebbis_log_target(), "mebbis eşleştirme kişileri yüklenemedi", {{"error", persons.error()}});
    return std::unexpected(std::string(kInternalError));
  }
  return std::move(*persons);
}

db::Result<std::uint64_t> write_mebbis_matches(db::Connection& conn, const std::vector<MebbisApplyItem>& items) {
  std::uint64_t applied = 0;
  for (const auto& item : items) {
    auto changed = conn.execute(
        "UPDATE individuals SET full_name_plain = COALESCE(?1, full_name_plain), "
        "identity_number_plain = COALESCE(?2, identity_number_plain), plain_updated_at = datetime('now') "
        "WHERE uuid = ?3 AND source = 'zuv' AND deleted_at IS NULL AND merged_into_uuid IS NULL",
        util::cut_optional_person_text(item.plain_name, util::kPersonNameMaxChars),
        util::cut_optional_person_text(item.plain_tc, util::kIdentityNumberMaxChars), item.uuid);
    if (!changed) return std::unexpected(changed.error());
    if (*changed > 0) ++applied;
  }
  return applied;
}

std::expected<std::uint64_t, std::string> apply_mebbis_matches(db::Pool& pool, const ApplyBody& body,
                                                               const MebbisApplyHooks& hooks) {
  const std::uint64_t submitted = body.matches.size();
  std::uint64_t applied = 0;
  if (submitted > 0) {
    auto written = db::on_pool(pool, [&](db::Connection& c) -> db::Result<std::uint64_t> {
      auto tx = db::Transaction::deferred(c);
      if (!tx) return std::unexpected(tx.error());
      auto n = write_mebbis_matches(c, body.matches);
      if (!n) return n;  // the transaction rolls back as it goes
      if (auto done = tx->commit(); !done) return std::unexpected(done.error());
      return n;
    });
    if (!written) {
      log::error(mebbis_log_target(), "mebbis eşleşmeleri uygulanamadı", {{"error", written.error()}});
      return std::unexpected(std::string(kInternalError));
    }
    applied = *written;
  }

  if (hooks.audit) {
    nlohmann::json data = nlohmann::json::object();
    data["applied"] = applied;
    data["submitted"] = submitted;
    hooks.audit("person.mebbis_apply", std::move(data));
  }
  if (applied > 0) {
    if (hooks.emit) hooks.emit(core::event::IndividualsSynced{applied});
    if (hooks.refresh_merge_candidates) {
      auto pending = hooks.refresh_merge_candidates(pool);
      if (pending) {
        if (hooks.emit) hooks.emit(core::event::PersonMergeCandidatesChanged{*pending});
      } else {
        log::warn(mebbis_log_target(), "mebbis apply sonrası merge adayları yenilenemedi", {{"error", pending.error()}});
      }
    }
  }
  return applied;
}

}  // namespace quorel::mebbis
