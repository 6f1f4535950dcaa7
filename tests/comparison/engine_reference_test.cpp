// The engine as it was before it numbered the day's people, kept as the reference: every result
// of the numbered engine must equal this one's, on days drawn at random.
#include "attendance/engine.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>

namespace quorel::attendance {
namespace reference {
namespace {

struct Busy {
  util::OffsetInstant until;
  std::int64_t plan_id = 0;
};
using BusyMap = std::unordered_map<std::string, Busy>;

bool earlier(const util::OffsetInstant& a, const util::OffsetInstant& b) { return a.instant < b.instant; }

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

const util::OffsetInstant* lookup(const PresenceMap& map, const std::string& uuid) {
  auto it = map.find(uuid);
  return it == map.end() ? nullptr : &it->second;
}

void raise_busy(BusyMap& busy, const std::vector<std::string>& participants, const util::OffsetInstant& until, std::int64_t id) {
  for (const auto& p : participants) {
    auto [it, inserted] = busy.try_emplace(p, Busy{until, id});
    if (!inserted && earlier(it->second.until, until)) it->second = Busy{until, id};
  }
}

// The last exits of the participants that have one, without the educator when it is skipped.
std::vector<util::OffsetInstant> exits_of(const std::vector<std::string>& participants, const std::optional<std::string>& skip,
                           const PresenceMap& last_exit) {
  std::vector<util::OffsetInstant> out;
  for (const auto& p : participants) {
    if (skip && p == *skip) continue;
    if (const util::OffsetInstant* t = lookup(last_exit, p)) out.push_back(*t);
  }
  return out;
}

// At least one exit, and every exit at or after `from` + 40 minutes.
bool exits_confirm(const std::vector<util::OffsetInstant>& exits, const util::OffsetInstant& from) {
  if (exits.empty()) return false;
  auto end = plus(from, kLessonLength);
  return std::all_of(exits.begin(), exits.end(), [&](const util::OffsetInstant& e) { return !earlier(e, end); });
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
    auto parsed = util::parse_rfc3339(plan.start_at.text(), &reason);
    if (!parsed) return std::unexpected("invalid plan start_at " + plan.start_at.text() + ": " + reason);
    const util::OffsetInstant S = *parsed;

    ComputedActual r;
    r.plan_id = plan.id;
    r.participants = participants_of(plan);
    r.educator_uuid = plan.educator_zuv_uuid;
    const bool flexible = plan.lesson_kind.lesson_kind_flexible;

    if (!plan.lesson_kind.lesson_kind_camera) {
      util::OffsetInstant start = S;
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
    util::OffsetInstant cur = S;
    std::optional<std::string> cause;
    std::optional<std::int64_t> cause_plan;
    std::optional<util::OffsetInstant> max_busy;
    if (!flexible) {
      for (const auto& p : r.participants) {
        auto it = busy.find(p);
        if (it == busy.end()) continue;
        const util::OffsetInstant& b = it->second.until;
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
    std::optional<util::OffsetInstant> best;
    const std::string* best_who = nullptr;
    for (const auto& p : r.participants) {
      const util::OffsetInstant* f = lookup(first_entry, p);
      if (!f) {
        all_in = false;
        continue;
      }
      if (!best || !earlier(*f, *best)) {
        best = *f;
        best_who = &p;
      }
    }

    util::OffsetInstant start_late = cur;
    if (best && earlier(cur, *best) && !earlier(plus(cur, late_window), *best)) start_late = *best;

    const util::OffsetInstant planned_end = plus(S, kLessonLength);
    const util::OffsetInstant early_finish_floor = plus(S, -early_finish_window);
    const util::OffsetInstant early_start_floor = plus(S, -early_start_window);
    const auto skip = skipped_educator(r.educator_uuid, rules);

    std::optional<util::OffsetInstant> candidate;  // C
    std::optional<util::OffsetInstant> recovery;   // T
    if (all_in && rules.early_finish_enabled && best) {
      util::OffsetInstant x = *best;
      if (max_busy && earlier(*best, *max_busy)) x = *max_busy;
      if (earlier(x, S)) {
        if (!earlier(x, early_finish_floor)) candidate = x;
        std::optional<util::OffsetInstant> min_exit;
        for (const auto& e : exits_of(r.participants, skip, last_exit))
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

    const auto exits = exits_of(r.participants, skip, last_exit);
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
                                         [&](const util::OffsetInstant& e) { return !earlier(e, *r.pending_end); }))
        continue;
      const util::OffsetInstant r_end = plus(r.start, kLessonLength);
      if (std::none_of(exits.begin(), exits.end(), [&](const util::OffsetInstant& e) { return earlier(e, r_end); })) continue;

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

void apply_participant_shifts(std::vector<ComputedActual>& results, std::span<const db::DayPlan> plans) {
  std::unordered_map<std::int64_t, util::OffsetInstant> planned;
  std::unordered_set<std::int64_t> flexible;
  for (const auto& p : plans) {
    if (auto t = util::parse_rfc3339(p.start_at.text())) planned.emplace(p.id, *t);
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
      util::OffsetInstant target = plus(after.start, -kLessonLength);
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

}  // namespace reference

namespace random_days {

util::OffsetInstant at_minute(int minute, int second = 0) {
  return *util::parse_rfc3339(fmt::format("2025-03-10T{:02}:{:02}:{:02}+03:00", minute / 60, minute % 60, second));
}

struct RandomDay {
  std::vector<db::DayPlan> plans;
  PresenceMap first, last;
  db::DayComputeRules rules;
};

// Educators with runs of lessons (some back to back, some at one time, some flexible or without a
// camera check), students shared between lessons, people seen early, late, leaving early or not
// at all, and a rule set drawn too.
RandomDay random_day(unsigned seed) {
  std::mt19937 rng(seed);
  auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
  RandomDay d;
  auto window = [&](bool& on, std::int64_t& minutes) {
    on = chance(80);
    minutes = 10 + static_cast<std::int64_t>(rng() % 21) - (chance(5) ? 30 : 0);
  };
  window(d.rules.late_start_enabled, d.rules.late_start_max_minutes);
  window(d.rules.early_finish_enabled, d.rules.early_finish_max_minutes);
  window(d.rules.early_start_enabled, d.rules.early_start_max_minutes);
  d.rules.early_finish_ignore_educator_exit = chance(30);

  const int educators = 1 + static_cast<int>(rng() % 6);
  const int students = 2 + static_cast<int>(rng() % 12);
  std::int64_t id = 1 + static_cast<std::int64_t>(rng() % 5);
  for (int e = 0; e < educators; ++e) {
    int start = 8 * 60 + static_cast<int>(rng() % 120);
    const int lessons = 1 + static_cast<int>(rng() % 5);
    for (int l = 0; l < lessons; ++l) {
      db::DayPlan plan;
      plan.id = id++;
      plan.start_at = fmt::format("2025-03-10T{:02}:{:02}:00+03:00", start / 60, start % 60);
      plan.end_at = plan.start_at;
      if (!chance(5)) plan.educator_zuv_uuid = "e" + std::to_string(e);
      const int in_lesson = static_cast<int>(rng() % 4);
      for (int s = 0; s < in_lesson; ++s) {
        db::PlanStudentEntry st;
        if (!chance(5)) st.student_zuv_uuid = "s" + std::to_string(rng() % students);
        plan.students.push_back(st);
      }
      plan.lesson_kind.lesson_kind_camera = !chance(10);
      plan.lesson_kind.lesson_kind_flexible = chance(10);
      d.plans.push_back(std::move(plan));
      start += chance(15) ? 0 : chance(50) ? 60 : 40 + static_cast<int>(rng() % 40);
    }
  }
  // Half the days hold a chain: two lessons an hour apart whose people come in ten minutes early
  // and leave twenty minutes into the second, resolved only by pulling the first one forward.
  if (chance(50)) {
    d.rules.early_finish_enabled = true;
    d.rules.early_finish_max_minutes = 20;
    const int start = 9 * 60 + static_cast<int>(rng() % 300);
    for (int l = 0; l < 2 + static_cast<int>(rng() % 2); ++l) {
      db::DayPlan plan;
      plan.id = id++;
      const int minute = start + 60 * l;
      plan.start_at = fmt::format("2025-03-10T{:02}:{:02}:00+03:00", minute / 60, minute % 60);
      plan.end_at = plan.start_at;
      plan.educator_zuv_uuid = "chain-e";
      db::PlanStudentEntry st;
      st.student_zuv_uuid = chance(50) ? "chain-s" : "s0";
      plan.students.push_back(st);
      d.plans.push_back(std::move(plan));
    }
  }
  // Plans come in day order.
  std::stable_sort(d.plans.begin(), d.plans.end(),
                   [](const db::DayPlan& a, const db::DayPlan& b) { return a.start_at < b.start_at; });
  // Each person around the lessons they are in: in from half an hour before the first to a few
  // minutes after it, out from before the last one's end (leaving early) to well after it.
  std::map<std::string, std::pair<int, int>> span;  // first and last lesson start, in minutes
  for (const auto& p : d.plans) {
    const int minute = std::stoi(p.start_at.text().substr(11, 2)) * 60 + std::stoi(p.start_at.text().substr(14, 2));
    std::vector<std::string> who;
    if (p.educator_zuv_uuid) who.push_back(*p.educator_zuv_uuid);
    for (const auto& st : p.students)
      if (st.student_zuv_uuid) who.push_back(*st.student_zuv_uuid);
    for (const auto& w : who) {
      auto [it, fresh] = span.try_emplace(w, minute, minute);
      if (!fresh) it->second = {std::min(it->second.first, minute), std::max(it->second.second, minute)};
    }
  }
  for (const auto& [who, minutes] : span) {
    if (who.starts_with("chain-")) {
      d.first.emplace(who, at_minute(minutes.first - 10 + static_cast<int>(rng() % 3)));
      d.last.emplace(who, at_minute(minutes.second + 18 + static_cast<int>(rng() % 5)));
      continue;
    }
    if (chance(8)) continue;
    const int first = chance(60) ? minutes.first - 5 - static_cast<int>(rng() % 20)
                                 : minutes.first - 30 + static_cast<int>(rng() % 40);
    d.first.emplace(who, floor_minute(at_minute(first, static_cast<int>(rng() % 60))));
    if (chance(15)) continue;
    const int last = std::max(first + 1, minutes.second + 10 + static_cast<int>(rng() % (chance(60) ? 35 : 70)));
    d.last.emplace(who, at_minute(last, static_cast<int>(rng() % 60)));
  }
  return d;
}

std::string whole(const ComputedActual& c) {
  std::string s = fmt::format("{} {} {} ", c.plan_id, util::rfc3339_local(c.start.instant), actual_source_text(c.source));
  for (const auto& p : c.participants) s += p + ",";
  s += fmt::format(" by {}/{}", c.shifted_by_plan_id ? std::to_string(*c.shifted_by_plan_id) : "-",
                   c.shifted_by_uuid.value_or("-"));
  if (c.pending_start) s += fmt::format(" pending {}-{}", util::rfc3339_local(c.pending_start->instant), util::rfc3339_local(c.pending_end->instant));
  if (c.incomplete) s += " incomplete";
  return s;
}

std::vector<std::string> described(const std::vector<ComputedActual>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(whole(r));
  return out;
}

TEST(NumberedEngine, GivesTheReferenceResultsOnRandomDays) {
  int trials = 0, shifted = 0, pending = 0, early = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    const auto d = random_day(seed);
    auto expected = reference::compute_day_actuals(d.plans, d.first, d.last, d.rules);
    auto got = compute_day_actuals(d.plans, d.first, d.last, d.rules);
    ASSERT_TRUE(expected && got) << seed;
    ASSERT_EQ(described(*got), described(*expected)) << "seed " << seed;
    ASSERT_EQ(*got, *expected) << "seed " << seed;
    auto pass = reference::compute_plan_actuals_pass(d.plans, d.first, d.last, {}, d.rules);
    ASSERT_EQ(compute_plan_actuals_pass(d.plans, d.first, d.last, {}, d.rules), pass) << seed;
    trials += pass != expected;

    // The shifts, over the plans and over the day numbered, as the reference makes them.
    reference::apply_participant_shifts(*expected, d.plans);
    auto by_plans = *got;
    apply_participant_shifts(by_plans, d.plans);
    const auto numbered = number_day(d.plans);
    apply_participant_shifts(*got, numbered);
    ASSERT_EQ(described(by_plans), described(*expected)) << seed;
    ASSERT_EQ(*got, *expected) << seed;
    for (const auto& r : *expected) {
      shifted += r.shifted_by_uuid.has_value();
      pending += r.pending_start.has_value();
      early += r.source == ActualSource::auto_early_exit_recovery;
    }
  }
  // The days must reach every branch the comparison is about.
  EXPECT_GT(trials, 5);
  EXPECT_GT(shifted, 50);
  EXPECT_GT(pending, 20);
  EXPECT_GT(early, 20);
}

// The numbered shifts against the plans' own, on the engine's results with some lessons pushed
// late (so that an educator's earlier lesson runs into the next): as the engine gives them, out of
// the day's order, and with a plan id given twice.
TEST(NumberedEngine, ShiftsMatchThePlansOwnInAndOutOfPlace) {
  int moved[3] = {0, 0, 0};
  for (unsigned seed = 1; seed <= 180; ++seed) {
    auto d = random_day(seed);
    if (d.plans.size() < 3) continue;
    const unsigned variant = seed % 3;  // 0 as given, 1 a plan id twice, 2 reversed
    if (variant == 1) d.plans[2].id = d.plans[0].id;
    auto got = compute_day_actuals(d.plans, d.first, d.last, d.rules);
    ASSERT_TRUE(got) << seed;
    for (std::size_t i = 0; i < got->size(); i += 3) (*got)[i].start = plus((*got)[i].start, std::chrono::minutes(30));
    if (variant == 2) std::reverse(got->begin(), got->end());
    auto by_plans = *got;
    apply_participant_shifts(by_plans, d.plans);
    const auto numbered = number_day(d.plans);
    const auto before = *got;
    apply_participant_shifts(*got, numbered);
    ASSERT_EQ(described(*got), described(by_plans)) << "seed " << seed;
    moved[variant] += *got != before;
  }
  for (int m : moved) EXPECT_GT(m, 10);
}

// A plan whose start does not read fails the numbered engine with the reference's text.
TEST(NumberedEngine, AnUnreadableStartFailsAsTheReferenceDoes) {
  auto d = random_day(7);
  ASSERT_GT(d.plans.size(), 1u);
  d.plans[1].start_at = "2025-03-10 öğle";
  auto expected = reference::compute_day_actuals(d.plans, d.first, d.last, d.rules);
  ASSERT_FALSE(expected);
  auto got = compute_day_actuals(d.plans, d.first, d.last, d.rules);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), expected.error());
  EXPECT_EQ(*number_day(d.plans).unreadable, expected.error());
}

}  // namespace random_days
}  // namespace quorel::attendance
