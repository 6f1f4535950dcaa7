#include "people/writes.hpp"

#include "db/connection.hpp"
#include "log/log.hpp"
#include "people/error.hpp"
#include "people/person.hpp"
#include "people/service_pick.hpp"
#include "util/person_text.hpp"
#include "util/utf8.hpp"

#include <unordered_set>

namespace quorel::people {

namespace {

// The log texts of one write's begin and commit.
struct WriteTexts {
  std::string_view begin;
  std::string_view commit;
  bool commit_names_person = true;  // the commit line carries `uuid`
};

PersonWriteResult internal_error() { return std::unexpected(std::string(kInternalError)); }

void log_step(std::string_view message, std::string_view error, const std::string* uuid) {
  if (uuid) {
    log::error(people_log_target(), message, {{"error", std::string(error)}, {"uuid", *uuid}});
  } else {
    log::error(people_log_target(), message, {{"error", std::string(error)}});
  }
}

// One connection, one "BEGIN IMMEDIATE" transaction around `body`, then the commit. Any return
// before the commit drops the transaction, which rolls it back.
template <class Body>
PersonWriteResult run_person_write(db::Pool& pool, const WriteTexts& texts, const std::string& uuid, Body&& body) {
  auto conn = pool.acquire();
  if (!conn) {
    log_step(texts.begin, conn.error(), nullptr);
    return internal_error();
  }
  auto tx = db::Transaction::immediate(**conn);
  if (!tx) {
    log_step(texts.begin, tx.error(), nullptr);
    return internal_error();
  }
  PersonWriteResult done = body(*tx);
  if (!done) return done;
  if (auto c = tx->commit(); !c) {
    log_step(texts.commit, c.error(), texts.commit_names_person ? &uuid : nullptr);
    return internal_error();
  }
  return done;
}

// One UPDATE of this person's row, then the row check.
template <class... A>
std::expected<void, std::string> update_person(db::Transaction& tx, std::string_view sql, std::string_view failed,
                                               const std::string& uuid, const A&... args) {
  auto changed = tx.connection().execute(sql, args..., uuid);
  if (!changed) {
    log_step(failed, changed.error(), &uuid);
    return std::unexpected(std::string(kInternalError));
  }
  return guarded_person_write(tx.connection(), uuid, static_cast<std::uint64_t>(*changed), false);
}

// Whether a row with this id exists, on the transaction: the database error's text on failure.
db::Result<bool> row_exists(db::Transaction& tx, std::string_view sql, std::int64_t id) {
  auto found = tx.connection().query_value<std::int64_t>(sql, id);
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

PersonWriteAudit audit(std::string event, nlohmann::json data) { return PersonWriteAudit{std::move(event), std::move(data)}; }

}  // namespace

PersonWriteResult set_individual_contact(db::Pool& pool, const std::string& uuid, const std::optional<std::string>& phone) {
  std::optional<std::string> trimmed;
  if (phone) {
    auto t = util::trim_white_space(*phone);
    if (util::exceeds_chars(t, util::kPhoneMaxChars)) return std::unexpected(std::string("phone_too_long"));
    if (!t.empty()) trimmed = std::string(t);
  }
  const bool present = trimmed.has_value();
  static constexpr WriteTexts kTexts{"kişi telefonu yazma transaction'ı başlatılamadı",
                                     "kişi telefonu transaction'ı tamamlanamadı"};
  return run_person_write(pool, kTexts, uuid, [&](db::Transaction& tx) -> PersonWriteResult {
    if (auto life = load_person_lifecycle(tx.connection(), uuid, false); !life) return std::unexpected(life.error());
    auto& conn = tx.connection();
    if (present) {
      auto changed = conn.execute(
          "INSERT INTO individual_contact (uuid, phone, updated_at)\n"
          "             SELECT uuid, ?, datetime('now') FROM individuals\n"
          "             WHERE uuid = ? AND source IN ('zuv', 'local')\n"
          "               AND deleted_at IS NULL AND merged_into_uuid IS NULL\n"
          "             ON CONFLICT(uuid) DO UPDATE SET\n"
          "               phone = excluded.phone, updated_at = datetime('now')",
          *trimmed, uuid);
      if (!changed) {
        log_step("kişi telefonu yazılamadı", changed.error(), &uuid);
        return internal_error();
      }
      if (auto g = guarded_person_write(conn, uuid, static_cast<std::uint64_t>(*changed), false); !g)
        return std::unexpected(g.error());
    } else {
      auto removed = conn.execute(
          "DELETE FROM individual_contact\n"
          "             WHERE uuid = ? AND EXISTS (\n"
          "               SELECT 1 FROM individuals\n"
          "               WHERE individuals.uuid = individual_contact.uuid\n"
          "                 AND source IN ('zuv', 'local')\n"
          "                 AND deleted_at IS NULL AND merged_into_uuid IS NULL\n"
          "             )",
          uuid);
      if (!removed) {
        log_step("kişi telefonu silinemedi", removed.error(), &uuid);
        return internal_error();
      }
    }
    return audit("person.set_contact_phone", nlohmann::json{{"uuid", uuid}, {"present", present}});
  });
}

PersonWriteResult set_individual_service(db::Pool& pool, const std::string& uuid, const StudentServicePick& requested) {
  auto pick = normalize_service_pick(requested);
  if (!pick) return std::unexpected(pick.error());
  static constexpr WriteTexts kTexts{"servis tercihi transaction'ı başlatılamadı",
                                     "servis tercihi transaction'ı tamamlanamadı"};
  return run_person_write(pool, kTexts, uuid, [&](db::Transaction& tx) -> PersonWriteResult {
    if (auto life = load_person_lifecycle(tx.connection(), uuid, false); !life) return std::unexpected(life.error());
    for (const auto& id : {pick->service_id, pick->return_service_id}) {
      if (!id) continue;
      auto exists = row_exists(tx, "SELECT id FROM services WHERE id = ?", *id);
      if (!exists) {
        log::error(people_log_target(), "servis doğrulanamadı",
                   {{"error", exists.error()}, {"service_id", std::to_string(*id)}});
        return internal_error();
      }
      if (!*exists) {
        (void)tx.rollback();
        return std::unexpected(std::string("service_not_found"));
      }
    }
    auto written = update_person(tx,
                                 "UPDATE individuals\n"
                                 "         SET service_id = ?, service_note = ?, return_service_mode = ?,\n"
                                 "             return_service_id = ?, return_note = ?, updated_at = datetime('now')\n"
                                 "         WHERE uuid = ? AND source IN ('zuv', 'local')\n"
                                 "           AND deleted_at IS NULL AND merged_into_uuid IS NULL",
                                 "servis tercihi yazılamadı", uuid, pick->service_id, pick->note,
                                 std::string(db::return_service_mode_text(pick->return_service_mode)),
                                 pick->return_service_id, pick->return_note);
    if (!written) return std::unexpected(written.error());
    return audit("person.set_service",
                 nlohmann::json{{"uuid", uuid}, {"pick", student_service_pick_to_value(requested)}});
  });
}

PersonWriteResult set_educator_sort_order(db::Pool& pool, const std::vector<std::string>& ordered_uuids) {
  static constexpr WriteTexts kTexts{"eğitimci sıralama transaction'ı başlatılamadı",
                                     "eğitimci sıralama transaction'ı tamamlanamadı", false};
  static const std::string kNobody;
  return run_person_write(pool, kTexts, kNobody, [&](db::Transaction& tx) -> PersonWriteResult {
    auto& conn = tx.connection();
    std::unordered_set<std::string> seen;
    for (const auto& uuid : ordered_uuids) {
      if (!seen.insert(uuid).second) return std::unexpected(std::string("educator_role_invalid"));
      if (auto life = load_person_lifecycle(conn, uuid, false); !life) return std::unexpected(life.error());
      auto type = conn.query_value<std::optional<std::int64_t>>(
          "SELECT individual_type FROM individuals\n"
          "             WHERE uuid = ? AND deleted_at IS NULL AND merged_into_uuid IS NULL",
          uuid);
      if (!type) {
        log_step("eğitimci sıralama rolü okunamadı", type.error(), &uuid);
        return internal_error();
      }
      if (!*type || !**type || ***type != 2) return std::unexpected(std::string("educator_role_invalid"));
    }
    auto cleared = conn.execute(
        "UPDATE individuals SET sort_order = NULL\n"
        "         WHERE individual_type = 2 AND deleted_at IS NULL\n"
        "           AND merged_into_uuid IS NULL");
    if (!cleared) {
      log_step("eğitimci sıraları temizlenemedi", cleared.error(), nullptr);
      return internal_error();
    }
    std::int64_t position = 0;
    for (const auto& uuid : ordered_uuids) {
      ++position;
      auto changed = conn.execute(
          "UPDATE individuals SET sort_order = ?, updated_at = datetime('now')\n"
          "             WHERE uuid = ? AND individual_type = 2\n"
          "               AND deleted_at IS NULL AND merged_into_uuid IS NULL",
          position, uuid);
      if (!changed) {
        log_step("eğitimci sırası yazılamadı", changed.error(), &uuid);
        return internal_error();
      }
      if (auto g = guarded_person_write(conn, uuid, static_cast<std::uint64_t>(*changed), false); !g)
        return std::unexpected(g.error());
    }
    return audit("educator.set_sort_order", nlohmann::json{{"count", ordered_uuids.size()}});
  });
}

PersonWriteResult set_individual_show_in_planning(db::Pool& pool, const std::string& uuid, bool value) {
  static constexpr WriteTexts kTexts{"planlama görünürlüğü yazma transaction'ı başlatılamadı",
                                     "planlama görünürlüğü transaction'ı tamamlanamadı"};
  return run_person_write(pool, kTexts, uuid, [&](db::Transaction& tx) -> PersonWriteResult {
    if (auto life = load_person_lifecycle(tx.connection(), uuid, false); !life) return std::unexpected(life.error());
    auto written = update_person(tx,
                                 "UPDATE individuals\n"
                                 "         SET show_in_planning = ?, updated_at = datetime('now')\n"
                                 "         WHERE uuid = ? AND source IN ('zuv', 'local')\n"
                                 "           AND deleted_at IS NULL AND merged_into_uuid IS NULL",
                                 "planlama görünürlüğü yazılamadı", uuid, value);
    if (!written) return std::unexpected(written.error());
    return audit("person.set_show_in_planning", nlohmann::json{{"uuid", uuid}, {"value", value}});
  });
}

PersonWriteResult set_individual_visible_weekdays(db::Pool& pool, const std::string& uuid, std::int32_t mask) {
  if (static_cast<std::uint32_t>(mask) >= 128u) return std::unexpected(std::string("visible_weekdays_invalid"));
  static constexpr WriteTexts kTexts{"görünür gün yazma transaction'ı başlatılamadı",
                                     "görünür gün yazma transaction'ı tamamlanamadı"};
  return run_person_write(pool, kTexts, uuid, [&](db::Transaction& tx) -> PersonWriteResult {
    if (auto life = load_person_lifecycle(tx.connection(), uuid, false); !life) return std::unexpected(life.error());
    auto written = update_person(tx,
                                 "UPDATE individuals\n"
                                 "         SET visible_weekdays = ?, updated_at = datetime('now')\n"
                                 "         WHERE uuid = ? AND source IN ('zuv', 'local')\n"
                                 "           AND deleted_at IS NULL AND merged_into_uuid IS NULL",
                                 "görünür gün yazılamadı", uuid, static_cast<std::int64_t>(mask));
    if (!written) return std::unexpected(written.error());
    return audit("person.set_visible_weekdays", nlohmann::json{{"uuid", uuid}, {"mask", mask}});
  });
}

PersonWriteResult set_individual_default_lesson_kind(db::Pool& pool, const std::string& uuid,
                                                     std::optional<std::int64_t> kind_id) {
  static constexpr WriteTexts kTexts{"varsayılan ders türü transaction'ı başlatılamadı",
                                     "varsayılan ders türü transaction'ı tamamlanamadı"};
  return run_person_write(pool, kTexts, uuid, [&](db::Transaction& tx) -> PersonWriteResult {
    if (auto life = load_person_lifecycle(tx.connection(), uuid, false); !life) return std::unexpected(life.error());
    if (kind_id) {
      auto exists = row_exists(tx, "SELECT id FROM lesson_kinds WHERE id = ?", *kind_id);
      if (!exists) {
        log::error(people_log_target(), "ders türü doğrulanamadı",
                   {{"error", exists.error()}, {"kind_id", std::to_string(*kind_id)}});
        return internal_error();
      }
      if (!*exists) {
        (void)tx.rollback();
        return std::unexpected(std::string("lesson_kind_not_found"));
      }
    }
    auto written = update_person(tx,
                                 "UPDATE individuals\n"
                                 "         SET default_lesson_kind_id = ?, updated_at = datetime('now')\n"
                                 "         WHERE uuid = ? AND source IN ('zuv', 'local')\n"
                                 "           AND deleted_at IS NULL AND merged_into_uuid IS NULL",
                                 "varsayılan ders türü yazılamadı", uuid, kind_id);
    if (!written) return std::unexpected(written.error());
    nlohmann::json data{{"uuid", uuid}};
    data["kind_id"] = kind_id ? nlohmann::json(*kind_id) : nlohmann::json(nullptr);
    return audit("person.set_default_lesson_kind", std::move(data));
  });
}

namespace {

// The two profile corrections of a Zuv person: one procedure, two column pairs.
struct ProfileWrite {
  WriteTexts texts;
  std::string_view write_failed;
  std::string_view sql;
  std::string_view event;
};

std::optional<std::string> trimmed_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = util::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

PersonWriteResult write_zuv_profile(db::Pool& pool, const ProfileWrite& w, const std::string& uuid,
                                    const std::optional<std::string>& name, const std::optional<std::string>& tc) {
  const auto n = trimmed_value(name);
  const auto t = trimmed_value(tc);
  if (n && util::exceeds_chars(*n, util::kPersonNameMaxChars)) return std::unexpected(std::string("name_too_long"));
  if (t && util::exceeds_chars(*t, util::kIdentityNumberMaxChars))
    return std::unexpected(std::string("identity_invalid"));
  return run_person_write(pool, w.texts, uuid, [&](db::Transaction& tx) -> PersonWriteResult {
    auto& conn = tx.connection();
    if (auto life = check_person_writable(conn, uuid); !life) return std::unexpected(life.error());
    auto changed = conn.execute(w.sql, n, t, uuid);
    if (!changed) {
      log_step(w.write_failed, changed.error(), &uuid);
      return internal_error();
    }
    if (auto g = guarded_person_write(conn, uuid, static_cast<std::uint64_t>(*changed), true); !g)
      return std::unexpected(g.error());
    return audit(std::string(w.event),
                 nlohmann::json{{"has_name", n.has_value()}, {"has_tc", t.has_value()}, {"uuid", uuid}});
  });
}

}  // namespace

PersonWriteResult set_person_masked_overrides(db::Pool& pool, const std::string& uuid,
                                              const std::optional<std::string>& name_override,
                                              const std::optional<std::string>& tc_override) {
  static constexpr ProfileWrite kWrite{
      {"maskeli Zuv profil yazma transaction'ı başlatılamadı", "maskeli Zuv profil yazma transaction'ı tamamlanamadı"},
      "maskeli Zuv profil yazılamadı",
      "UPDATE individuals SET full_name_masked_override = ?, identity_number_masked_override = ?\n"
      "WHERE uuid = ? AND source = 'zuv' AND deleted_at IS NULL AND merged_into_uuid IS NULL",
      "person.set_masked_overrides"};
  return write_zuv_profile(pool, kWrite, uuid, name_override, tc_override);
}

PersonWriteResult set_person_manual(db::Pool& pool, const std::string& uuid, const std::optional<std::string>& plain_name,
                                    const std::optional<std::string>& plain_tc) {
  static constexpr ProfileWrite kWrite{
      {"legacy Zuv profil yazma transaction'ı başlatılamadı", "legacy Zuv profil yazma transaction'ı tamamlanamadı"},
      "legacy Zuv profil yazılamadı",
      "UPDATE individuals SET full_name_plain = ?, identity_number_plain = ?, plain_updated_at = datetime('now')\n"
      "WHERE uuid = ? AND source = 'zuv' AND deleted_at IS NULL AND merged_into_uuid IS NULL",
      "person.set_manual"};
  return write_zuv_profile(pool, kWrite, uuid, plain_name, plain_tc);
}

}  // namespace quorel::people
