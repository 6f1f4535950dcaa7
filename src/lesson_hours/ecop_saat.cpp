#include "lesson_hours/ecop_saat.hpp"

#include "db/queries/settings_rows.hpp"
#include "lesson_hours/row_apply.hpp"
#include "lesson_hours/service.hpp"
#include "lesson_hours/wecos_saat.hpp"
#include "libs/wecos/wecos.hpp"
#include "matching/names.hpp"
#include "plan_import/provider_kind.hpp"
#include "plan_import/wecos_session.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::lesson_hours {

namespace {

SaatTime ec_time(ecop::TimeOfDay t) { return std::chrono::duration_cast<SaatTime>(t); }
SaatTime ec_current(const ecop::EcopSaatRecord& r) { return ec_time(r.current ? *r.current : r.slot); }

}  // namespace

std::string ecop_saat_student_key(const ecop::EcopPerson& student) {
  if (!student.external_id.empty()) return student.external_id;
  std::string key = matching::turkish_fold_upper(student.full_name);
  key += '\x01';
  if (student.identity_number) key += wire::digits_only(*student.identity_number);
  return key;
}

std::string ecop_saat_external_id(const ecop::EcopPerson& student) {
  if (!student.external_id.empty()) return student.external_id;
  if (student.identity_number && !student.identity_number->empty()) return *student.identity_number;
  return matching::turkish_fold_upper(student.full_name);
}

SaatStudentMap index_ecop_saat_records(std::span<const ecop::EcopSaatRecord> records, const SaatLocalDay& local) {
  return resolve_first_students(records, local, [](const ecop::EcopPerson& s) {
    return SaatStudentRef{ecop_saat_student_key(s), ecop_saat_external_id(s), s.full_name,
                          s.identity_number.value_or("")};
  });
}

std::vector<SaatPreviewRow> classify_ecop_saat_rows(std::span<const ecop::EcopSaatRecord> records,
                                                    const SaatStudentMap& students, const SaatPlanIndex& plans) {
  auto input = [](const ecop::EcopSaatRecord& r) {
    SaatClassifyInput in;
    in.slot = ec_time(r.slot);
    in.compare_start = ec_current(r);
    in.duration_minutes = r.lesson_minutes;
    return in;
  };
  auto row = [](const ecop::EcopSaatRecord& r, SaatClassified c) {
    return make_saat_preview_row(r.id, r.id, r.date, ec_time(r.slot),
                                 r.students.empty() ? std::string() : r.students.front().full_name,
                                 r.educator.full_name, ec_current(r), std::move(c));
  };
  return saat_preview_rows(records, students, plans, ecop_saat_student_key, input, row);
}

std::vector<SaatSlotClaim> collect_ecop_slot_claims(std::span<const ecop::EcopSaatRecord> records,
                                                    std::span<const SaatPreviewRow> rows) {
  return saat_row_claims(records, rows, [](const ecop::EcopSaatRecord& r, const SaatPreviewRow& row) {
    return saat_row_claim(
        row, ec_time(r.slot), ec_current(r),
        r.students.empty() ? std::string() : saat_student_key(ecop_saat_student_key(r.students.front())),
        saat_educator_key(r.educator.external_id), r.lesson_minutes);
  });
}

std::vector<SaatPreviewRow> build_ecop_saat_rows(std::span<const ecop::EcopSaatRecord> records,
                                                 const SaatStudentMap& students, std::span<const SaatPlanItem> plans) {
  const SaatPlanIndex index(plans);
  auto rows = classify_ecop_saat_rows(records, students, index);
  mark_saat_conflicts(rows, collect_ecop_slot_claims(records, rows));
  return rows;
}

runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> ecop_saat_preview_day(
    std::vector<ecop::EcopSaatRecord> records, std::shared_ptr<db::Pool> pool, std::chrono::year_month_day date) {
  auto local = co_await load_saat_local_day(std::move(pool), "ecop", date);
  if (!local) co_return std::unexpected(local.error());
  auto students = index_ecop_saat_records(records, *local);
  co_return build_ecop_saat_rows(records, students, local->plans);
}

runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> preview_ecop_saat(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::chrono::year_month_day date) {
  auto read_transport = [pool] { return db::load_ecop_transport(*pool); };
  auto transport = co_await runtime::spawn_blocking(std::move(read_transport));
  if (!transport) co_return std::unexpected(transport.error());
  std::vector<ecop::EcopSaatRecord> records;
  if (plan_import::ecop_transport_is_web(*transport)) {
    auto build = [pool, master_key]() -> std::expected<std::shared_ptr<wecos::WecosClient>, std::string> {
      auto c = plan_import::wecos_client_from_store(*pool, master_key, plan_import::wecos_base_url());
      if (!c) return std::unexpected(c.error());
      return std::make_shared<wecos::WecosClient>(std::move(*c));
    };
    auto client = co_await runtime::spawn_blocking(std::move(build));
    if (!client) co_return std::unexpected(client.error());
    auto day = co_await wecos::wecos_fetch_day_records(**client, date);
    if (!day) co_return std::unexpected(wecos::display_wecos_error(day.error()));
    records = std::move(*day);
  } else {
    auto login = co_await load_saat_credentials(pool, master_key, "ecop");
    if (!login) co_return std::unexpected(login.error());
    auto conn = co_await ecop::ecop_connect(ecop::ecop_config_from_url(login->server_url, login->username,
                                                                       login->password));
    if (!conn) co_return std::unexpected(conn.error().text());
    auto day = co_await ecop::ecop_fetch_day(*conn, date);
    if (!day) co_return std::unexpected(day.error().text());
    records = std::move(*day);
  }
  co_return co_await ecop_saat_preview_day(std::move(records), std::move(pool), date);
}

runtime::awaitable<std::expected<std::vector<SaatApplyResult>, std::string>> ecop_saat_apply_mysql(
    plan_import::ProviderCredentials login, std::vector<ApplyItemView> items) {
  if (items.empty()) co_return std::vector<SaatApplyResult>{};
  auto conn =
      co_await ecop::ecop_connect(ecop::ecop_config_from_url(login.server_url, login.username, login.password));
  if (!conn) co_return std::unexpected(conn.error().text());
  auto date = util::parse_date_checked(items.front().tarih);
  if (!date) co_return std::unexpected("bad tarih: " + date.error());
  co_return co_await apply_saat_rows(items, *date, ecop_saat_row_route(*conn, *date));
}

SaatRowRoute ecop_saat_row_route(ecop::EcopConnection& conn, std::chrono::year_month_day date) {
  SaatRowRoute route;
  route.read_day = [&conn, date]() -> runtime::awaitable<std::expected<SaatDayStarts, std::string>> {
    auto day = co_await ecop::ecop_fetch_day(conn, date);
    if (!day) co_return std::unexpected(day.error().text());
    SaatDayStarts out;
    for (const auto& r : *day) out.insert_or_assign(r.id, r.current ? std::optional(ec_time(*r.current)) : std::nullopt);
    co_return out;
  };
  route.write = [&conn](const ApplyItemView& row,
                        SaatTime start) -> runtime::awaitable<std::expected<void, SaatWriteFailure>> {
    auto done = co_await ecop::ecop_update_saat(conn, row.id, std::chrono::duration_cast<ecop::TimeOfDay>(start));
    if (!done)
      co_return std::unexpected(
          SaatWriteFailure{done.error().text(), done.error().kind == ecop::EcopError::Kind::WriteUnknown});
    co_return std::expected<void, SaatWriteFailure>{};
  };
  route.verify_failed = "doğrulama başarısız: eÇop değeri güncellenmedi";
  route.missing_id_is_not_found = true;
  return route;
}

}  // namespace quorel::lesson_hours
