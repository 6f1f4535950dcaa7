#include "lesson_hours/row_apply.hpp"

namespace quorel::lesson_hours {

runtime::awaitable<std::vector<SaatApplyResult>> apply_saat_rows(std::span<const ApplyItemView> rows,
                                                                 std::chrono::year_month_day date,
                                                                 const SaatRowRoute& route) {
  std::unordered_map<std::string, SaatApplyResult> outcomes;
  auto record = [&](const ApplyItemView& row, bool ok, std::string message) {
    outcomes.insert_or_assign(row.id, SaatApplyResult{row.id, ok, std::move(message)});
  };

  std::vector<bool> decided(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!saat_row_on_date(rows[i], date)) {
      record(rows[i], false, std::string(kSaatRowNotFound));
      decided[i] = true;
    }
  }

  std::unordered_map<std::string, SaatTime> current;
  auto day = co_await route.read_day();
  if (day) {
    for (const auto& [id, start] : *day)
      if (start) current.emplace(id, *start);
    if (route.missing_id_is_not_found) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!decided[i] && !day->contains(rows[i].id)) {
          record(rows[i], false, std::string(kSaatRowNotFound));
          decided[i] = true;
        }
      }
    }
  }

  std::vector<std::size_t> pending;
  std::vector<SaatTime> proposed(rows.size());
  for (std::size_t i : collect_time_shifts(rows, current)) {
    if (decided[i]) continue;
    auto t = parse_saat_hhmm(rows[i].proposed);
    if (!t) {
      record(rows[i], false, "bad proposed time: " + t.error());
      continue;
    }
    proposed[i] = *t;
    if (auto it = current.find(rows[i].id); it != current.end() && it->second == *t) {
      record(rows[i], true, "");
      continue;
    }
    pending.push_back(i);
  }

  const std::size_t limit = std::max<std::size_t>(rows.size(), 1);
  for (std::size_t pass = 0; pass < limit && !pending.empty(); ++pass) {
    std::vector<std::size_t> deferred;
    bool progress = false;
    for (std::size_t i : pending) {
      auto written = co_await route.write(rows[i], proposed[i]);
      if (written) {
        record(rows[i], true, "");
        progress = true;
      } else {
        record(rows[i], false, std::move(written.error().message));
        if (!written.error().outcome_unknown) deferred.push_back(i);
      }
    }
    pending = std::move(deferred);
    if (!progress) break;
  }

  auto after = co_await route.read_day();
  for (const auto& row : rows) {
    auto it = outcomes.find(row.id);
    if (it == outcomes.end() || !it->second.ok) continue;
    if (!after) {
      it->second.message = std::string(kSaatNotVerified);
      continue;
    }
    std::optional<SaatTime> held;
    if (auto h = after->find(row.id); h != after->end()) held = h->second;
    std::optional<SaatTime> wanted;
    if (auto t = parse_saat_hhmm(row.proposed)) wanted = *t;
    if (held != wanted) {
      it->second.ok = false;
      it->second.message = route.verify_failed;
    }
  }
  co_return map_saat_rows_with_lookup(rows, std::move(outcomes));
}

}  // namespace quorel::lesson_hours
