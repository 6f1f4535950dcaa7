#include "lesson_hours/lila_saat.hpp"

#include "lesson_hours/row_apply.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::lesson_hours {

namespace {

SaatTime li_time(lila::TimeOfDay t) { return std::chrono::duration_cast<SaatTime>(t); }

}  // namespace

SaatStudentMap resolve_lila_saat_people(std::span<const lila::LilaSaatEntry> records, const SaatLocalDay& local) {
  return resolve_first_students(records, local, [](const lila::LilaPerson& s) {
    return SaatStudentRef{s.id, s.id, s.name, s.identity_number.value_or("")};
  });
}

std::vector<SaatPreviewRow> classify_lila_saat_records(std::span<const lila::LilaSaatEntry> records,
                                                       const SaatStudentMap& people, const SaatPlanIndex& plans) {
  auto key = [](const lila::LilaPerson& s) { return s.id; };
  auto input = [](const lila::LilaSaatEntry& r) {
    SaatClassifyInput in;
    in.slot = li_time(r.slot_start);
    in.compare_start = li_time(r.slot_start);
    if (r.current_start) in.also_same = li_time(*r.current_start);
    in.duration_minutes = r.minutes;
    return in;
  };
  auto row = [](const lila::LilaSaatEntry& r, SaatClassified c) {
    std::optional<SaatTime> current;
    if (r.current_start) current = li_time(*r.current_start);
    return make_saat_preview_row(r.id, r.save_ref, r.date, li_time(r.slot_start),
                                 r.students.empty() ? std::string() : r.students.front().name, r.educator.name,
                                 current, std::move(c));
  };
  return saat_preview_rows(records, people, plans, key, input, row);
}

std::vector<SaatSlotClaim> collect_lila_saat_claims(std::span<const lila::LilaSaatEntry> records,
                                                    std::span<const SaatPreviewRow> rows) {
  return saat_row_claims(records, rows, [](const lila::LilaSaatEntry& r, const SaatPreviewRow& row) {
    return saat_row_claim(row, li_time(r.slot_start), li_time(r.current_start ? *r.current_start : r.slot_start),
                          r.students.empty() ? std::string() : saat_student_key(r.students.front().id),
                          saat_educator_key(r.educator.id), r.minutes);
  });
}

std::vector<SaatPreviewRow> build_lila_saat_rows(std::span<const lila::LilaSaatEntry> records,
                                                 const SaatStudentMap& people, std::span<const SaatPlanItem> plans) {
  const SaatPlanIndex index(plans);
  auto rows = classify_lila_saat_records(records, people, index);
  mark_saat_conflicts(rows, collect_lila_saat_claims(records, rows));
  return rows;
}

runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> lila_saat_preview_day(
    std::shared_ptr<db::Pool> pool, plan_import::ProviderCredentials login, std::chrono::year_month_day date) {
  auto client = co_await lila::lila_connect(login.server_url, login.username, login.password);
  if (!client) co_return std::unexpected(lila::display_lila_error(client.error()));
  auto records = co_await (*client)->fetch_saat_day(date);
  if (!records) co_return std::unexpected(lila::display_lila_error(records.error()));
  auto local = co_await load_saat_local_day(std::move(pool), "lila", date);
  if (!local) co_return std::unexpected(local.error());
  auto people = resolve_lila_saat_people(*records, *local);
  co_return build_lila_saat_rows(*records, people, local->plans);
}

runtime::awaitable<std::expected<std::vector<SaatApplyResult>, std::string>> lila_saat_apply_day(
    plan_import::ProviderCredentials login, std::vector<ApplyItemView> items) {
  if (items.empty()) co_return std::vector<SaatApplyResult>{};
  auto client = co_await lila::lila_connect(login.server_url, login.username, login.password);
  if (!client) co_return std::unexpected(lila::display_lila_error(client.error()));
  auto date = util::parse_date_checked(items.front().tarih);
  if (!date) co_return std::unexpected("bad tarih: " + date.error());
  lila::LilaClient& c = **client;
  SaatRowRoute route;
  route.read_day = [&]() -> runtime::awaitable<std::expected<SaatDayStarts, std::string>> {
    auto day = co_await c.fetch_saat_day(*date);
    if (!day) co_return std::unexpected(lila::display_lila_error(day.error()));
    SaatDayStarts out;
    for (const auto& r : *day)
      out.insert_or_assign(r.id, r.current_start ? std::optional(li_time(*r.current_start)) : std::nullopt);
    co_return out;
  };
  route.write = [&](const ApplyItemView& row,
                    SaatTime start) -> runtime::awaitable<std::expected<void, SaatWriteFailure>> {
    lila::LilaSaatEntry record;
    record.id = row.id;
    record.save_ref = row.save_ref;
    record.slot_start = std::chrono::duration_cast<lila::TimeOfDay>(start);
    record.date = *date;
    record.minutes = 40;
    auto saved = co_await c.save_saat(record, std::chrono::duration_cast<lila::TimeOfDay>(start));
    if (!saved) co_return std::unexpected(SaatWriteFailure{lila::display_lila_error(saved.error())});
    co_return std::expected<void, SaatWriteFailure>{};
  };
  route.verify_failed = "doğrulama başarısız: Lila değeri güncellenmedi";
  co_return co_await apply_saat_rows(items, *date, route);
}

}  // namespace quorel::lesson_hours
