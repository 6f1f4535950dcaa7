#include "attendance/engine.hpp"

#include "wire/text.hpp"

#include <algorithm>
#include <map>

namespace quorel::attendance {

std::string_view actual_source_text(ActualSource s) {
  switch (s) {
    case ActualSource::computed: return "computed";
    case ActualSource::auto_early_exit_recovery: return "auto_early_exit_recovery";
    case ActualSource::auto_early_entry_start: return "auto_early_entry_start";
    case ActualSource::assumed: return "assumed";
  }
  return "computed";
}

Time plus(const Time& t, std::chrono::nanoseconds d) { return Time{t.instant + d, t.offset}; }

Time floor_minute(const Time& t) { return Time{std::chrono::floor<std::chrono::minutes>(t.instant), t.offset}; }

// The text wire::rfc3339 writes at the local offset, into one buffer: a day's drafts write a
// dozen times a lesson, and the general writer's pieces of text were a fifth of a plan check's
// completion of a day. Years outside 0000-9999 are left to the general writer.
std::string rfc3339_text(const Time& t) {
  using namespace std::chrono;
  const auto local = t.instant + wire::kLocalOffset;
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  const auto offset = wire::kLocalOffset.count();
  if (year < 0 || year > 9999) return wire::rfc3339(t.instant, wire::kLocalOffset);
  const auto tod = local - day;
  const auto secs = duration_cast<seconds>(tod);
  const auto frac = (tod - secs).count();  // nanoseconds
  const auto s = secs.count();
  char buf[40];
  char* p = buf;
  auto two = [&p](long long v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(year / 100);
  two(year % 100);
  *p++ = '-';
  two(static_cast<unsigned>(date.month()));
  *p++ = '-';
  two(static_cast<unsigned>(date.day()));
  *p++ = 'T';
  two(s / 3600);
  *p++ = ':';
  two(s / 60 % 60);
  *p++ = ':';
  two(s % 60);
  if (frac != 0) {
    // Nine digits, cut to three or six when the rest are zeros.
    char digits[9];
    auto rest = frac;
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    const int kept = frac % 1000000 == 0 ? 3 : frac % 1000 == 0 ? 6 : 9;
    *p++ = '.';
    for (int i = 0; i < kept; ++i) *p++ = digits[i];
  }
  *p++ = offset < 0 ? '-' : '+';
  const auto minutes_off = offset < 0 ? -offset : offset;
  two(minutes_off / 60);
  *p++ = ':';
  two(minutes_off % 60);
  return std::string(buf, p);
}

std::optional<Time> parse_time(std::string_view text, std::string* error) {
  auto p = wire::parse_rfc3339(text, error);
  if (!p) return std::nullopt;
  return Time{p->instant, p->offset};
}

namespace {

struct Busy {
  Time until;
  std::int64_t plan_id = 0;
};
using BusyMap = std::unordered_map<std::string, Busy>;

bool earlier(const Time& a, const Time& b) { return a.instant < b.instant; }

std::vector<std::string> participants_of(const db::DayPlan& plan) {
  std::vector<std::string> out;
  out.reserve(plan.students.size() + 1);
  if (plan.educator_zuv_uuid) out.push_back(*plan.educator_zuv_uuid);
  for (const auto& s : plan.students)
    if (s.student_zuv_uuid) out.push_back(*s.student_zuv_uuid);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const Time* lookup(const PresenceMap& map, const std::string& uuid) {
  auto it = map.find(uuid);
  return it == map.end() ? nullptr : &it->second;
}

void raise_busy(BusyMap& busy, const std::vector<std::string>& participants, const Time& until, std::int64_t id) {
  for (const auto& p : participants) {
    auto [it, inserted] = busy.try_emplace(p, Busy{until, id});
    if (!inserted && earlier(it->second.until, until)) it->second = Busy{until, id};
  }
}

// The last exits of the participants that have one, without the educator when it is skipped.
std::vector<Time> exits_of(const std::vector<std::string>& participants, const std::optional<std::string>& skip,
                           const PresenceMap& last_exit) {
  std::vector<Time> out;
  for (const auto& p : participants) {
    if (skip && p == *skip) continue;
    if (const Time* t = lookup(last_exit, p)) out.push_back(*t);
  }
  return out;
}

// At least one exit, and every exit at or after `from` + 40 minutes.
bool exits_confirm(const std::vector<Time>& exits, const Time& from) {
  if (exits.empty()) return false;
  auto end = plus(from, kLessonLength);
  return std::all_of(exits.begin(), exits.end(), [&](const Time& e) { return !earlier(e, end); });
}

std::optional<std::string> skipped_educator(const std::optional<std::string>& educator,
                                            const db::DayComputeRules& rules) {
  if (educator && rules.early_finish_ignore_educator_exit) return educator;
  return std::nullopt;
}

}  // namespace

db::Result<std::vector<ComputedActual>> compute_plan_actuals_pass(std::span<const db::DayPlan> plans,
                                                                  const PresenceMap& first_entry,
                                                                  const PresenceMap& last_exit,
                                                                  const std::unordered_set<std::int64_t>& early_finish_ids,
                                                                  const db::DayComputeRules& rules) {
  using std::chrono::seconds;
  const seconds late_window{rules.late_start_enabled ? rules.late_start_max_minutes * 60 : 0};
  const seconds early_finish_window{rules.early_finish_max_minutes * 60};
  const seconds early_start_window{rules.early_start_max_minutes * 60};

  BusyMap busy;
  std::vector<ComputedActual> out;
  out.reserve(plans.size());
  for (const auto& plan : plans) {
    std::string reason;
    auto parsed = parse_time(plan.start_at, &reason);
    if (!parsed) return std::unexpected("invalid plan start_at " + plan.start_at + ": " + reason);
    const Time S = *parsed;

    ComputedActual r;
    r.plan_id = plan.id;
    r.participants = participants_of(plan);
    r.educator_uuid = plan.educator_zuv_uuid;
    const bool flexible = plan.lesson_kind.lesson_kind_flexible;

    if (!plan.lesson_kind.lesson_kind_camera) {
      Time start = S;
      if (!flexible && rules.late_start_enabled) {
        for (const auto& p : r.participants) {
          auto it = busy.find(p);
          if (it != busy.end() && earlier(start, it->second.until)) {
            start = it->second.until;
            r.shifted_by_uuid = p;
            r.shifted_by_plan_id = it->second.plan_id;
          }
        }
      }
      if (!flexible) raise_busy(busy, r.participants, plus(start, kHoldLength), plan.id);
      r.start = start;
      r.source = ActualSource::assumed;
      r.incomplete = false;
      out.push_back(std::move(r));
      continue;
    }

    // Held back by busy participants.
    Time cur = S;
    std::optional<std::string> cause;
    std::optional<std::int64_t> cause_plan;
    std::optional<Time> max_busy;
    if (!flexible) {
      for (const auto& p : r.participants) {
        auto it = busy.find(p);
        if (it == busy.end()) continue;
        const Time& b = it->second.until;
        if (!max_busy || earlier(*max_busy, b)) max_busy = b;
        if (rules.late_start_enabled && earlier(cur, b)) {
          cur = b;
          cause = p;
          cause_plan = it->second.plan_id;
        }
      }
    }

    // Who was seen, and the latest first sighting (the last such participant on a tie).
    bool all_in = !r.participants.empty();
    std::optional<Time> best;
    const std::string* best_who = nullptr;
    for (const auto& p : r.participants) {
      const Time* f = lookup(first_entry, p);
      if (!f) {
        all_in = false;
        continue;
      }
      if (!best || !earlier(*f, *best)) {
        best = *f;
        best_who = &p;
      }
    }

    Time start_late = cur;
    if (best && earlier(cur, *best) && !earlier(plus(cur, late_window), *best)) start_late = *best;

    const Time planned_end = plus(S, kLessonLength);
    const Time early_finish_floor = plus(S, -early_finish_window);
    const Time early_start_floor = plus(S, -early_start_window);
    const auto skip = skipped_educator(r.educator_uuid, rules);

    std::optional<Time> candidate;  // C
    std::optional<Time> recovery;   // T
    if (all_in && rules.early_finish_enabled && best) {
      Time x = *best;
      if (max_busy && earlier(*best, *max_busy)) x = *max_busy;
      if (earlier(x, S)) {
        if (!earlier(x, early_finish_floor)) candidate = x;
        std::optional<Time> min_exit;
        for (const auto& e : exits_of(r.participants, skip, last_exit))
          if (!min_exit || earlier(e, *min_exit)) min_exit = e;
        if (min_exit && earlier(*min_exit, planned_end)) {
          Time z = plus(*min_exit, -kLessonLength);
          if (!earlier(z, x) && !earlier(z, early_finish_floor)) recovery = z;
        }
      }
    }

    std::optional<Time> early_start;  // E
    if (all_in && rules.early_start_enabled && best) {
      Time y = *best;
      if (max_busy && earlier(y, *max_busy)) y = *max_busy;
      if (earlier(y, early_start_floor)) y = early_start_floor;
      if (earlier(y, S)) early_start = y;
    }

    const auto exits = exits_of(r.participants, skip, last_exit);
    std::optional<Time> confirmed_candidate;
    if (candidate && early_finish_ids.contains(plan.id) && exits_confirm(exits, *candidate))
      confirmed_candidate = candidate;
    const bool early_start_ok = early_start && exits_confirm(exits, *early_start);

    Time chosen = start_late;
    ActualSource source = ActualSource::computed;
    if (confirmed_candidate) {
      chosen = *confirmed_candidate;
      source = ActualSource::auto_early_exit_recovery;
    } else if (early_start && early_start_ok) {
      chosen = *early_start;
      source = ActualSource::auto_early_entry_start;
    } else if (recovery) {
      chosen = *recovery;
      source = ActualSource::auto_early_exit_recovery;
    } else if (early_start) {
      chosen = *early_start;
      source = ActualSource::auto_early_entry_start;
      r.pending_start = *early_start;
      r.pending_end = plus(*early_start, kLessonLength);
    } else if (candidate) {
      r.pending_start = *candidate;
      r.pending_end = plus(*candidate, kLessonLength);
    }

    if (earlier(S, chosen)) {
      if (chosen.instant == cur.instant && cause) {
        r.shifted_by_uuid = cause;
        r.shifted_by_plan_id = cause_plan;
      } else if (best_who) {
        r.shifted_by_uuid = *best_who;
      }
    }
    if (!flexible) raise_busy(busy, r.participants, plus(chosen, kHoldLength), plan.id);
    r.start = chosen;
    r.source = source;
    r.incomplete = !all_in;
    out.push_back(std::move(r));
  }
  return out;
}

db::Result<std::vector<ComputedActual>> compute_day_actuals(std::span<const db::DayPlan> plans,
                                                            const PresenceMap& first_entry,
                                                            const PresenceMap& last_exit,
                                                            const db::DayComputeRules& rules) {
  std::unordered_set<std::int64_t> early_finish_ids;
  auto shares_participant = [](const ComputedActual& a, const ComputedActual& b) {
    // Both lists are sorted.
    auto i = a.participants.begin();
    auto j = b.participants.begin();
    while (i != a.participants.end() && j != b.participants.end()) {
      if (*i == *j) return true;
      if (*i < *j) ++i;
      else ++j;
    }
    return false;
  };
  for (;;) {
    auto pass = compute_plan_actuals_pass(plans, first_entry, last_exit, early_finish_ids, rules);
    if (!pass) return pass;
    const auto& results = *pass;
    bool accepted = false;
    for (std::size_t k = results.size(); k-- > 0 && !accepted;) {
      const ComputedActual& r = results[k];
      if (!r.pending_start) continue;
      const auto skip = skipped_educator(r.educator_uuid, rules);
      const auto exits = exits_of(r.participants, skip, last_exit);
      if (!exits.empty() && std::all_of(exits.begin(), exits.end(),
                                         [&](const Time& e) { return !earlier(e, *r.pending_end); }))
        continue;
      const Time r_end = plus(r.start, kLessonLength);
      if (std::none_of(exits.begin(), exits.end(), [&](const Time& e) { return earlier(e, r_end); })) continue;

      for (std::size_t q_index = k; q_index-- > 0;) {
        const ComputedActual& q = results[q_index];
        if (!q.pending_start || early_finish_ids.contains(q.plan_id) || !shares_participant(q, r)) continue;
        auto trial_ids = early_finish_ids;
        trial_ids.insert(q.plan_id);
        auto trial = compute_plan_actuals_pass(plans, first_entry, last_exit, trial_ids, rules);
        if (!trial) return trial;
        auto r2 = std::find_if(trial->begin(), trial->end(),
                               [&](const ComputedActual& c) { return c.plan_id == r.plan_id; });
        if (r2 == trial->end() || !earlier(r2->start, r.start) || r2->pending_start) continue;
        const auto exits2 = exits_of(r2->participants, skipped_educator(r2->educator_uuid, rules), last_exit);
        if (!exits_confirm(exits2, r2->start)) continue;
        early_finish_ids.insert(q.plan_id);
        accepted = true;
        break;
      }
    }
    if (!accepted) return pass;
  }
}

WindowAttendance window_attendance(const std::optional<Time>& first_entry, const std::optional<Time>& last_exit,
                                   const Time& window_start, const Time& window_end, bool exit_before_start_absent) {
  if (!first_entry) return WindowAttendance::absent;
  if (!last_exit) return earlier(window_end, *first_entry) ? WindowAttendance::absent : WindowAttendance::partial;
  if (earlier(window_end, *first_entry)) return WindowAttendance::absent;
  if (exit_before_start_absent && earlier(*last_exit, window_start)) return WindowAttendance::absent;
  if (earlier(window_start, floor_minute(*first_entry))) return WindowAttendance::partial;
  if (earlier(*last_exit, window_end)) return WindowAttendance::partial;
  return WindowAttendance::full;
}

void apply_participant_shifts(std::vector<ComputedActual>& results, std::span<const db::DayPlan> plans) {
  std::unordered_map<std::int64_t, Time> planned;
  std::unordered_set<std::int64_t> flexible;
  for (const auto& p : plans) {
    if (auto t = parse_time(p.start_at)) planned.emplace(p.id, *t);
    if (p.lesson_kind.lesson_kind_flexible) flexible.insert(p.id);
  }
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    if (flexible.contains(r.plan_id) || !r.educator_uuid) continue;
    groups[*r.educator_uuid].push_back(i);
  }
  for (auto& [educator, positions] : groups) {
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
      return earlier(results[a].start, results[b].start);
    });
    for (std::size_t k = positions.size(); k-- > 1;) {
      ComputedActual& before = results[positions[k - 1]];
      const ComputedActual& after = results[positions[k]];
      if (!earlier(after.start, plus(before.start, kLessonLength))) continue;
      Time target = plus(after.start, -kLessonLength);
      auto p = planned.find(before.plan_id);
      if (p != planned.end() && earlier(target, p->second)) target = p->second;
      if (!earlier(target, before.start)) continue;
      before.start = target;
      if (p != planned.end() && target.instant == p->second.instant) {
        before.shifted_by_plan_id.reset();
        before.shifted_by_uuid.reset();
      }
    }
  }
}

}  // namespace quorel::attendance
