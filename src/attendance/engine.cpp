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

util::OffsetInstant plus(const util::OffsetInstant& t, std::chrono::nanoseconds d) { return util::OffsetInstant{t.instant + d, t.offset}; }

util::OffsetInstant floor_minute(const util::OffsetInstant& t) { return util::OffsetInstant{std::chrono::floor<std::chrono::minutes>(t.instant), t.offset}; }

// ---- the day numbered ---------------------------------------------------------------------------

namespace {

// The first eight bytes of a text as one number, most significant first and a shorter text
// filled with zero bytes: two texts whose numbers differ are in the order of their numbers.
std::uint64_t leading_bytes(std::string_view t) {
  std::uint64_t key = 0;
  const std::size_t n = std::min<std::size_t>(t.size(), 8);
  for (std::size_t i = 0; i < 8; ++i) key = (key << 8) | (i < n ? static_cast<unsigned char>(t[i]) : 0u);
  return key;
}

}  // namespace

void NumberedDay::number_people(std::vector<std::pair<std::string_view, std::uint32_t>>& named,
                                std::vector<std::optional<std::uint32_t>>& numbers) {
  // Sorted by the texts' first bytes as numbers, the texts compared only where those are equal:
  // comparing the texts themselves was most of numbering a busy day.
  struct Keyed {
    std::uint64_t key;
    std::string_view text;
    std::uint32_t place;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(named.size());
  for (const auto& [text, place] : named) keyed.push_back(Keyed{leading_bytes(text), text, place});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : a.text < b.text;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) named[i] = {keyed[i].text, keyed[i].place};
  people.clear();
  for (const auto& [uuid, place] : named) {
    if (people.empty() || people.back() != uuid) people.emplace_back(uuid);
    numbers[place] = static_cast<std::uint32_t>(people.size() - 1);
  }
}

std::optional<std::uint32_t> NumberedDay::number_of(std::string_view uuid) const {
  auto it = std::lower_bound(people.begin(), people.end(), uuid,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  if (it == people.end() || *it != uuid) return std::nullopt;
  return static_cast<std::uint32_t>(it - people.begin());
}

NumberedDay number_day(std::span<const db::DayPlan> plans) {
  NumberedDay day;
  std::size_t named = 0;
  for (const auto& p : plans) named += p.students.size() + 1;
  // Everybody numbered first, so that each plan's participants sort by their numbers; the numbers
  // are kept in the plans' order of names, to be handed out below without a second search.
  std::vector<std::optional<std::uint32_t>> numbers(named);
  {
    std::vector<std::pair<std::string_view, std::uint32_t>> names;
    names.reserve(named);
    std::uint32_t place = 0;
    for (const auto& p : plans) {
      if (p.educator_zuv_uuid) names.emplace_back(*p.educator_zuv_uuid, place);
      ++place;
      for (const auto& s : p.students) {
        if (s.student_zuv_uuid) names.emplace_back(*s.student_zuv_uuid, place);
        ++place;
      }
    }
    day.people.reserve(names.size());
    day.number_people(names, numbers);
  }
  std::size_t next = 0;
  day.plans.reserve(plans.size());
  for (const auto& p : plans) {
    NumberedDay::Plan plan;
    plan.id = p.id;
    if (const auto& start = p.start_at.value()) {
      plan.start = *start;
    } else {
      plan.readable = false;
      if (!day.unreadable) {
        // Read again only to name the reason: a start that does not read stops the day.
        std::string reason;
        (void)util::parse_rfc3339(p.start_at.text(), &reason);
        day.unreadable = "invalid plan start_at " + p.start_at.text() + ": " + reason;
      }
    }
    plan.camera = p.lesson_kind.lesson_kind_camera;
    plan.flexible = p.lesson_kind.lesson_kind_flexible;
    plan.participants.reserve(p.students.size() + 1);
    plan.educator = numbers[next++];
    if (plan.educator) plan.participants.push_back(*plan.educator);
    plan.students.reserve(p.students.size());
    for (std::size_t k = 0; k < p.students.size(); ++k) {
      plan.students.push_back(numbers[next++]);
      if (plan.students.back()) plan.participants.push_back(*plan.students.back());
    }
    auto& list = plan.participants;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    day.plans.push_back(std::move(plan));
  }
  return day;
}

NumberedPresence number_presence(const NumberedDay& day, const PresenceMap& first_entry, const PresenceMap& last_exit) {
  NumberedPresence out;
  out.first.resize(day.people.size());
  out.last.resize(day.people.size());
  for (std::size_t n = 0; n < day.people.size(); ++n) {
    if (auto it = first_entry.find(day.people[n]); it != first_entry.end()) out.first[n] = it->second;
    if (auto it = last_exit.find(day.people[n]); it != last_exit.end()) out.last[n] = it->second;
  }
  return out;
}

DayPresence presence_maps(const NumberedDay& day, const NumberedPresence& presence) {
  DayPresence out;
  out.first_times.reserve(day.people.size());
  for (std::size_t n = 0; n < day.people.size(); ++n) {
    if (presence.first[n]) out.first_times.emplace(day.people[n], *presence.first[n]);
    if (presence.last[n]) out.last_times.emplace(day.people[n], *presence.last[n]);
  }
  return out;
}

namespace {

bool earlier(const util::OffsetInstant& a, const util::OffsetInstant& b) { return a.instant < b.instant; }

// How long each person is held, by number: until when, and by which plan.
struct Hold {
  util::OffsetInstant until;
  std::int64_t plan_id = 0;
  bool set = false;
};

// One plan's outcome within a pass; the plan is the one at the same place.
struct Outcome {
  util::OffsetInstant start;
  std::optional<util::OffsetInstant> pending_start;
  std::optional<util::OffsetInstant> pending_end;
  std::optional<std::int64_t> shifted_by_plan_id;
  std::optional<std::uint32_t> shifted_by;
  ActualSource source = ActualSource::computed;
  bool incomplete = false;
};

void raise_hold(std::vector<Hold>& held, const std::vector<std::uint32_t>& participants, const util::OffsetInstant& until,
                std::int64_t id) {
  for (auto p : participants) {
    Hold& h = held[p];
    if (!h.set || earlier(h.until, until)) h = Hold{until, id, true};
  }
}

// The educator whose exit the day's rules ignore, if any.
std::optional<std::uint32_t> skipped_educator(const NumberedDay::Plan& plan, const db::DayComputeRules& rules) {
  if (plan.educator && rules.early_finish_ignore_educator_exit) return plan.educator;
  return std::nullopt;
}

// The last exits of the participants that have one, without the skipped educator.
void exits_of(const NumberedDay::Plan& plan, std::optional<std::uint32_t> skip, const NumberedPresence& presence,
              std::vector<util::OffsetInstant>& out) {
  out.clear();
  for (auto p : plan.participants) {
    if (skip && p == *skip) continue;
    if (const auto& t = presence.last[p]) out.push_back(*t);
  }
}

// At least one exit, and every exit at or after `from` + 40 minutes.
bool exits_confirm(const std::vector<util::OffsetInstant>& exits, const util::OffsetInstant& from) {
  if (exits.empty()) return false;
  auto end = plus(from, kLessonLength);
  return std::all_of(exits.begin(), exits.end(), [&](const util::OffsetInstant& e) { return !earlier(e, end); });
}

// One walk over the plans in day order.
void walk_day(const NumberedDay& day, const NumberedPresence& presence,
              const std::unordered_set<std::int64_t>& early_finish_ids, const db::DayComputeRules& rules,
              std::vector<Hold>& held, std::vector<Outcome>& out) {
  using std::chrono::seconds;
  const seconds late_window{rules.late_start_enabled ? rules.late_start_max_minutes * 60 : 0};
  const seconds early_finish_window{rules.early_finish_max_minutes * 60};
  const seconds early_start_window{rules.early_start_max_minutes * 60};

  held.assign(day.people.size(), Hold{});
  out.clear();
  out.reserve(day.plans.size());
  std::vector<util::OffsetInstant> exits;
  for (const auto& plan : day.plans) {
    const util::OffsetInstant S = plan.start;
    Outcome r;
    const bool flexible = plan.flexible;

    if (!plan.camera) {
      util::OffsetInstant start = S;
      if (!flexible && rules.late_start_enabled) {
        for (auto p : plan.participants) {
          const Hold& h = held[p];
          if (h.set && earlier(start, h.until)) {
            start = h.until;
            r.shifted_by = p;
            r.shifted_by_plan_id = h.plan_id;
          }
        }
      }
      if (!flexible) raise_hold(held, plan.participants, plus(start, kHoldLength), plan.id);
      r.start = start;
      r.source = ActualSource::assumed;
      r.incomplete = false;
      out.push_back(std::move(r));
      continue;
    }

    // Held back by busy participants.
    util::OffsetInstant cur = S;
    std::optional<std::uint32_t> cause;
    std::optional<std::int64_t> cause_plan;
    std::optional<util::OffsetInstant> max_busy;
    if (!flexible) {
      for (auto p : plan.participants) {
        const Hold& h = held[p];
        if (!h.set) continue;
        const util::OffsetInstant& b = h.until;
        if (!max_busy || earlier(*max_busy, b)) max_busy = b;
        if (rules.late_start_enabled && earlier(cur, b)) {
          cur = b;
          cause = p;
          cause_plan = h.plan_id;
        }
      }
    }

    // Who was seen, and the latest first sighting (the last such participant on a tie).
    bool all_in = !plan.participants.empty();
    std::optional<util::OffsetInstant> best;
    std::optional<std::uint32_t> best_who;
    for (auto p : plan.participants) {
      const auto& f = presence.first[p];
      if (!f) {
        all_in = false;
        continue;
      }
      if (!best || !earlier(*f, *best)) {
        best = *f;
        best_who = p;
      }
    }

    util::OffsetInstant start_late = cur;
    if (best && earlier(cur, *best) && !earlier(plus(cur, late_window), *best)) start_late = *best;

    const util::OffsetInstant planned_end = plus(S, kLessonLength);
    const util::OffsetInstant early_finish_floor = plus(S, -early_finish_window);
    const util::OffsetInstant early_start_floor = plus(S, -early_start_window);
    exits_of(plan, skipped_educator(plan, rules), presence, exits);

    std::optional<util::OffsetInstant> candidate;  // C
    std::optional<util::OffsetInstant> recovery;   // T
    if (all_in && rules.early_finish_enabled && best) {
      util::OffsetInstant x = *best;
      if (max_busy && earlier(*best, *max_busy)) x = *max_busy;
      if (earlier(x, S)) {
        if (!earlier(x, early_finish_floor)) candidate = x;
        std::optional<util::OffsetInstant> min_exit;
        for (const auto& e : exits)
          if (!min_exit || earlier(e, *min_exit)) min_exit = e;
        if (min_exit && earlier(*min_exit, planned_end)) {
          util::OffsetInstant z = plus(*min_exit, -kLessonLength);
          if (!earlier(z, x) && !earlier(z, early_finish_floor)) recovery = z;
        }
      }
    }

    std::optional<util::OffsetInstant> early_start;  // E
    if (all_in && rules.early_start_enabled && best) {
      util::OffsetInstant y = *best;
      if (max_busy && earlier(y, *max_busy)) y = *max_busy;
      if (earlier(y, early_start_floor)) y = early_start_floor;
      if (earlier(y, S)) early_start = y;
    }

    std::optional<util::OffsetInstant> confirmed_candidate;
    if (candidate && early_finish_ids.contains(plan.id) && exits_confirm(exits, *candidate))
      confirmed_candidate = candidate;
    const bool early_start_ok = early_start && exits_confirm(exits, *early_start);

    util::OffsetInstant chosen = start_late;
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
        r.shifted_by = cause;
        r.shifted_by_plan_id = cause_plan;
      } else if (best_who) {
        r.shifted_by = best_who;
      }
    }
    if (!flexible) raise_hold(held, plan.participants, plus(chosen, kHoldLength), plan.id);
    r.start = chosen;
    r.source = source;
    r.incomplete = !all_in;
    out.push_back(std::move(r));
  }
}

bool share_participant(const NumberedDay::Plan& a, const NumberedDay::Plan& b) {
  // Both lists are in uuid order.
  auto i = a.participants.begin();
  auto j = b.participants.begin();
  while (i != a.participants.end() && j != b.participants.end()) {
    if (*i == *j) return true;
    if (*i < *j) ++i;
    else ++j;
  }
  return false;
}

std::vector<ComputedActual> results_of(const NumberedDay& day, const std::vector<Outcome>& outcomes) {
  std::vector<ComputedActual> out;
  out.reserve(outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& plan = day.plans[i];
    const auto& o = outcomes[i];
    ComputedActual r;
    r.shifted_by_plan_id = o.shifted_by_plan_id;
    r.participants.reserve(plan.participants.size());
    for (auto p : plan.participants) r.participants.push_back(day.people[p]);
    if (plan.educator) r.educator_uuid = day.people[*plan.educator];
    if (o.shifted_by) r.shifted_by_uuid = day.people[*o.shifted_by];
    r.start = o.start;
    r.source = o.source;
    r.plan_id = plan.id;
    r.pending_start = o.pending_start;
    r.pending_end = o.pending_end;
    r.incomplete = o.incomplete;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

db::Result<std::vector<ComputedActual>> compute_plan_actuals_pass(std::span<const db::DayPlan> plans,
                                                                  const PresenceMap& first_entry,
                                                                  const PresenceMap& last_exit,
                                                                  const std::unordered_set<std::int64_t>& early_finish_ids,
                                                                  const db::DayComputeRules& rules) {
  const auto day = number_day(plans);
  if (day.unreadable) return std::unexpected(*day.unreadable);
  const auto presence = number_presence(day, first_entry, last_exit);
  std::vector<Hold> held;
  std::vector<Outcome> outcomes;
  walk_day(day, presence, early_finish_ids, rules, held, outcomes);
  return results_of(day, outcomes);
}

db::Result<std::vector<ComputedActual>> compute_day_actuals(std::span<const db::DayPlan> plans,
                                                            const PresenceMap& first_entry,
                                                            const PresenceMap& last_exit,
                                                            const db::DayComputeRules& rules) {
  const auto day = number_day(plans);
  return compute_day_actuals(day, number_presence(day, first_entry, last_exit), rules);
}

db::Result<std::vector<ComputedActual>> compute_day_actuals(const NumberedDay& day, const NumberedPresence& presence,
                                                            const db::DayComputeRules& rules) {
  if (day.unreadable) return std::unexpected(*day.unreadable);
  // Where the outcome of a plan id is looked up: the first plan of that id.
  std::unordered_map<std::int64_t, std::size_t> first_of_id;
  for (std::size_t i = 0; i < day.plans.size(); ++i) first_of_id.try_emplace(day.plans[i].id, i);

  std::unordered_set<std::int64_t> early_finish_ids;
  std::vector<Hold> held;
  std::vector<Outcome> results;
  std::vector<Outcome> trial;
  std::vector<util::OffsetInstant> exits;
  std::vector<util::OffsetInstant> exits2;
  for (;;) {
    walk_day(day, presence, early_finish_ids, rules, held, results);
    bool accepted = false;
    for (std::size_t k = results.size(); k-- > 0 && !accepted;) {
      const Outcome& r = results[k];
      const auto& plan = day.plans[k];
      if (!r.pending_start) continue;
      exits_of(plan, skipped_educator(plan, rules), presence, exits);
      if (!exits.empty() && std::all_of(exits.begin(), exits.end(),
                                         [&](const util::OffsetInstant& e) { return !earlier(e, *r.pending_end); }))
        continue;
      const util::OffsetInstant r_end = plus(r.start, kLessonLength);
      if (std::none_of(exits.begin(), exits.end(), [&](const util::OffsetInstant& e) { return earlier(e, r_end); })) continue;

      for (std::size_t q_index = k; q_index-- > 0;) {
        const Outcome& q = results[q_index];
        const auto& q_plan = day.plans[q_index];
        if (!q.pending_start || early_finish_ids.contains(q_plan.id) || !share_participant(q_plan, plan)) continue;
        auto trial_ids = early_finish_ids;
        trial_ids.insert(q_plan.id);
        walk_day(day, presence, trial_ids, rules, held, trial);
        const std::size_t at = first_of_id.at(plan.id);
        const Outcome& r2 = trial[at];
        if (!earlier(r2.start, r.start) || r2.pending_start) continue;
        exits_of(day.plans[at], skipped_educator(day.plans[at], rules), presence, exits2);
        if (!exits_confirm(exits2, r2.start)) continue;
        early_finish_ids.insert(q_plan.id);
        accepted = true;
        break;
      }
    }
    if (!accepted) return results_of(day, results);
  }
}

WindowAttendance window_attendance(const std::optional<util::OffsetInstant>& first_entry, const std::optional<util::OffsetInstant>& last_exit,
                                   const util::OffsetInstant& window_start, const util::OffsetInstant& window_end, bool exit_before_start_absent) {
  if (!first_entry) return WindowAttendance::absent;
  if (!last_exit) return earlier(window_end, *first_entry) ? WindowAttendance::absent : WindowAttendance::partial;
  if (earlier(window_end, *first_entry)) return WindowAttendance::absent;
  if (exit_before_start_absent && earlier(*last_exit, window_start)) return WindowAttendance::absent;
  if (earlier(window_start, floor_minute(*first_entry))) return WindowAttendance::partial;
  if (earlier(*last_exit, window_end)) return WindowAttendance::partial;
  return WindowAttendance::full;
}

namespace {

// Pulls back one educator's lessons (their places in `results`) that would still run at the
// start of the next; `planned(i)` is the planned start of results[i]'s plan, if known.
template <class Planned>
void shift_group(std::vector<ComputedActual>& results, std::vector<std::size_t>& positions, const Planned& planned) {
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::size_t a, std::size_t b) { return earlier(results[a].start, results[b].start); });
  for (std::size_t k = positions.size(); k-- > 1;) {
    ComputedActual& before = results[positions[k - 1]];
    const ComputedActual& after = results[positions[k]];
    if (!earlier(after.start, plus(before.start, kLessonLength))) continue;
    util::OffsetInstant target = plus(after.start, -kLessonLength);
    const std::optional<util::OffsetInstant> p = planned(positions[k - 1]);
    if (p && earlier(target, *p)) target = *p;
    if (!earlier(target, before.start)) continue;
    before.start = target;
    if (p && target.instant == p->instant) {
      before.shifted_by_plan_id.reset();
      before.shifted_by_uuid.reset();
    }
  }
}

// Pulls back, educator by educator, the lessons that would still run at the start of the next.
void shift_participants(std::vector<ComputedActual>& results,
                        const std::unordered_map<std::int64_t, util::OffsetInstant>& planned,
                        const std::unordered_set<std::int64_t>& flexible) {
  std::map<std::string_view, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    if (flexible.contains(r.plan_id) || !r.educator_uuid) continue;
    groups[*r.educator_uuid].push_back(i);
  }
  auto planned_of = [&](std::size_t i) -> std::optional<util::OffsetInstant> {
    auto p = planned.find(results[i].plan_id);
    if (p == planned.end()) return std::nullopt;
    return p->second;
  };
  for (auto& [educator, positions] : groups) shift_group(results, positions, planned_of);
}

}  // namespace

void apply_participant_shifts(std::vector<ComputedActual>& results, std::span<const db::DayPlan> plans) {
  std::unordered_map<std::int64_t, util::OffsetInstant> planned;
  std::unordered_set<std::int64_t> flexible;
  for (const auto& p : plans) {
    if (const auto& t = p.start_at.value()) planned.emplace(p.id, *t);
    if (p.lesson_kind.lesson_kind_flexible) flexible.insert(p.id);
  }
  shift_participants(results, planned, flexible);
}

void apply_participant_shifts(std::vector<ComputedActual>& results, const NumberedDay& day) {
  // The engine's own results (one a plan, in the day's order, each naming its plan's educator,
  // no plan id twice) are grouped by the educators' numbers, each plan's start found at its
  // place: no table of ids or of texts. Anything else goes the general way below.
  const bool in_place = results.size() == day.plans.size() && [&] {
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& plan = day.plans[i];
      const auto& r = results[i];
      if (r.plan_id != plan.id || r.educator_uuid.has_value() != plan.educator.has_value() ||
          (plan.educator && *r.educator_uuid != day.people[*plan.educator]))
        return false;
    }
    return true;
  }();
  std::vector<std::int64_t> ids;
  if (in_place) {
    ids.reserve(day.plans.size());
    for (const auto& plan : day.plans) ids.push_back(plan.id);
    std::sort(ids.begin(), ids.end());
  }
  if (in_place && std::adjacent_find(ids.begin(), ids.end()) == ids.end()) {
    // (educator, place) in order: each educator's plans one run, in the day's order within it.
    std::vector<std::pair<std::uint32_t, std::size_t>> by_educator;
    by_educator.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& plan = day.plans[i];
      if (!plan.flexible && plan.educator) by_educator.emplace_back(*plan.educator, i);
    }
    std::sort(by_educator.begin(), by_educator.end());
    auto planned_of = [&](std::size_t i) -> std::optional<util::OffsetInstant> {
      if (!day.plans[i].readable) return std::nullopt;
      return day.plans[i].start;
    };
    std::vector<std::size_t> positions;
    for (std::size_t k = 0; k < by_educator.size();) {
      positions.clear();
      const auto educator = by_educator[k].first;
      for (; k < by_educator.size() && by_educator[k].first == educator; ++k) positions.push_back(by_educator[k].second);
      if (positions.size() > 1) shift_group(results, positions, planned_of);
    }
    return;
  }
  std::unordered_map<std::int64_t, util::OffsetInstant> planned;
  std::unordered_set<std::int64_t> flexible;
  for (const auto& p : day.plans) {
    if (p.readable) planned.emplace(p.id, p.start);
    if (p.flexible) flexible.insert(p.id);
  }
  shift_participants(results, planned, flexible);
}

}  // namespace quorel::attendance
