#include "lesson_hours/yopeck_saat.hpp"

#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <map>
#include <tuple>

namespace quorel::lesson_hours {

namespace {

SaatTime yp_time(yopeck::ClockTime t) { return std::chrono::duration_cast<SaatTime>(t); }
yopeck::ClockTime yp_clock(SaatTime t) { return std::chrono::duration_cast<yopeck::ClockTime>(t); }
SaatTime yp_current(const yopeck::YopeckSaatRecord& r) { return yp_time(r.current ? *r.current : r.slot); }

}  // namespace

std::string yopeck_number_text(std::int32_t n) { return std::to_string(n); }

SaatStudentMap resolve_yopeck_students(std::span<const yopeck::YopeckSaatRecord> records, const SaatLocalDay& local) {
  return resolve_first_students(records, local, [](const yopeck::YopeckPerson& s) {
    auto number = yopeck_number_text(s.number);
    return SaatStudentRef{number, number, s.full_name, s.identity_number.value_or("")};
  });
}

std::vector<SaatPreviewRow> classify_saat_rows(std::span<const yopeck::YopeckSaatRecord> records,
                                               const SaatStudentMap& students, const SaatPlanIndex& plans) {
  auto key = [](const yopeck::YopeckPerson& s) { return yopeck_number_text(s.number); };
  auto input = [](const yopeck::YopeckSaatRecord& r) {
    SaatClassifyInput in;
    in.slot = yp_time(r.slot);
    in.compare_start = yp_current(r);
    in.duration_minutes = r.lesson_minutes;
    in.locked = r.locked;
    return in;
  };
  auto row = [](const yopeck::YopeckSaatRecord& r, SaatClassified c) {
    return make_saat_preview_row(r.id, r.id, r.date, yp_time(r.slot),
                                 r.students.empty() ? std::string() : r.students.front().full_name,
                                 r.educator.full_name, yp_current(r), std::move(c));
  };
  return saat_preview_rows(records, students, plans, key, input, row);
}

YopeckSlotClaims collect_yopeck_slot_claims(std::span<const yopeck::YopeckSaatRecord> records,
                                            std::span<const SaatPreviewRow> rows) {
  YopeckSlotClaims out;
  const std::size_t n = std::min(records.size(), rows.size());
  out.claim_of_row.reserve(n);
  // (date, lesson hour, educator, start) -> claim
  std::map<std::tuple<int, unsigned, unsigned, std::int32_t, std::int32_t, std::int64_t>, std::size_t> lessons;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& r = records[i];
    const bool update = rows[i].action == kSaatUpdate;
    const SaatTime start = saat_claimed_start(rows[i], yp_time(r.slot), yp_current(r));
    const std::string student =
        r.students.empty() ? std::string() : saat_student_key(yopeck_number_text(r.students.front().number));
    const auto key = std::make_tuple(static_cast<int>(r.date.year()), static_cast<unsigned>(r.date.month()),
                                     static_cast<unsigned>(r.date.day()), r.saat_kodu, r.perno, start.count());
    if (auto it = lessons.find(key); it != lessons.end()) {
      auto& claim = out.claims[it->second];
      if (!student.empty()) claim.people.push_back(student);
      claim.is_update = claim.is_update || update;
      claim.duration_minutes = std::max(claim.duration_minutes, r.lesson_minutes);
      out.claim_of_row.push_back(it->second);
      continue;
    }
    SaatSlotClaim claim;
    claim.people = {student, saat_educator_key(yopeck_number_text(r.perno))};
    claim.start = start;
    claim.duration_minutes = r.lesson_minutes;
    claim.is_update = update;
    lessons.emplace(key, out.claims.size());
    out.claim_of_row.push_back(out.claims.size());
    out.claims.push_back(std::move(claim));
  }
  return out;
}

std::vector<SaatPreviewRow> build_yopeck_saat_rows(std::span<const yopeck::YopeckSaatRecord> records,
                                                   const SaatStudentMap& students,
                                                   std::span<const SaatPlanItem> plans) {
  const SaatPlanIndex index(plans);
  auto rows = classify_saat_rows(records, students, index);
  auto claims = collect_yopeck_slot_claims(records, rows);
  auto flags = flag_saat_slot_conflicts(claims.claims);
  for (std::size_t i = 0; i < claims.claim_of_row.size(); ++i) {
    // A shared claim is an update when one of its rows is; only those rows turn to "conflict".
    if (rows[i].action == kSaatUpdate && flags[claims.claim_of_row[i]]) rows[i].action = kSaatConflict;
  }
  return rows;
}

runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> preview_yopeck_saat_day(
    std::shared_ptr<db::Pool> pool, plan_import::ProviderCredentials login, std::chrono::year_month_day date) {
  auto conn = co_await yopeck::yopeck_connect(
      yopeck::yopeck_config_from_url(login.server_url, login.username, login.password));
  if (!conn) co_return std::unexpected(yopeck::display_yopeck_error(conn.error()));
  auto records = co_await yopeck::yopeck_fetch_saat_day(*conn, date);
  if (!records) co_return std::unexpected(yopeck::display_yopeck_error(records.error()));
  auto local = co_await load_saat_local_day(std::move(pool), "yopeck", date);
  if (!local) co_return std::unexpected(local.error());
  auto students = resolve_yopeck_students(*records, *local);
  co_return build_yopeck_saat_rows(*records, students, local->plans);
}

runtime::awaitable<std::expected<std::vector<SaatApplyResult>, std::string>> apply_yopeck_saat_items(
    plan_import::ProviderCredentials login, std::vector<ApplyItemView> items) {
  if (items.empty()) co_return std::vector<SaatApplyResult>{};
  auto conn = co_await yopeck::yopeck_connect(
      yopeck::yopeck_config_from_url(login.server_url, login.username, login.password));
  if (!conn) co_return std::unexpected(yopeck::display_yopeck_error(conn.error()));
  auto date = util::parse_date_checked(items.front().tarih);
  if (!date) co_return std::unexpected("bad tarih: " + date.error());
  auto day = co_await yopeck::yopeck_fetch_saat_day(*conn, *date);
  if (!day) co_return std::unexpected(yopeck::display_yopeck_error(day.error()));
  std::unordered_map<std::string, yopeck::YopeckSaatRecord> by_key;
  for (auto& r : *day) by_key.insert_or_assign(r.id, std::move(r));

  std::vector<SaatApplyResult> results;
  results.reserve(items.size());
  for (const auto& item : items) {
    SaatApplyResult res{item.id, false, ""};
    auto it = by_key.find(item.id);
    // A row of another date is refused even when its key names a row of the apply date.
    if (it == by_key.end() || !saat_row_on_date(item, *date)) {
      res.message = std::string(kSaatRowNotFound);
    } else if (auto t = parse_saat_hhmm(item.proposed); !t) {
      res.message = "bad proposed time: " + t.error();
    } else if (it->second.locked) {
      res.message = "kayıt kilitli/faturalı — atlandı";
    } else if (yp_current(it->second) == *t) {
      res.ok = true;
    } else {
      auto written = co_await yopeck::yopeck_update_saat(*conn, it->second, yp_clock(*t));
      if (written) res.ok = true;
      else res.message = yopeck::display_yopeck_error(written.error());
    }
    results.push_back(std::move(res));
  }

  auto again = co_await yopeck::yopeck_fetch_saat_day(*conn, *date);
  std::unordered_map<std::string, SaatTime> now;
  if (again) {
    for (const auto& r : *again) now.insert_or_assign(r.id, yp_current(r));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& res = results[i];
    if (!res.ok) continue;
    if (!again) {
      res.message = std::string(kSaatNotVerified);
      continue;
    }
    auto it = now.find(items[i].id);
    auto wanted = parse_saat_hhmm(items[i].proposed);
    if (it == now.end() || !wanted || it->second != *wanted) {
      res.ok = false;
      res.message = "doğrulama başarısız: Yo-Peck değeri güncellenmedi";
    }
  }
  co_return results;
}

}  // namespace quorel::lesson_hours
