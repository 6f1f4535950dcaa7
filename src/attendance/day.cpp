#include "attendance/day.hpp"

#include "attendance/rules.hpp"
#include "db/pool.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/plans.hpp"
#include "db/queries/row.hpp"
#include "log/log.hpp"
#include "util/calendar.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorel::attendance {

namespace {

// Above this many people the day is read as a busy day (see load_day_presence).
constexpr std::size_t kPeopleForListQuery = 100;
// A busy day whose first people (in uuid order) have at most this many activities each, on
// average, is walked along the time index; more, and each person's rows are read from the
// (person, time) index.
constexpr std::size_t kRowsPerPersonForWalk = 4;
// How many people are read from the (person, time) index before the rest of a busy day is read
// one way or the other.
constexpr std::size_t kPeopleSampled = 24;

bool before_today(std::chrono::year_month_day date, std::chrono::system_clock::time_point now) {
  auto today = local_today(now);
  return today && date < *today;
}

// The plans' texts are moved into the drafts: the callers are done with the plans.
std::vector<PlanDraft> drafts_of(std::vector<db::DayPlan>& plans, const NumberedDay& day,
                                 const NumberedPresence& presence, bool past_day) {
  std::vector<PlanDraft> out;
  out.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    auto& plan = plans[i];
    // Made in place: a draft is some thirty texts, each moved again by every move of it.
    if (append_plan_draft(out, plan, day, i, presence, past_day))
      out.back().shift_reason = find_shift_cause(plan, out.back(), plans);
  }
  return out;
}

}  // namespace

namespace {

// Each person's earliest and latest sighting by number, folded row by row with the rule of
// db::group_rows_by_key (earliest cut to the minute; latest only 60 s or more after it), without
// keeping the rows: a busy day has tens of thousands. A person's rows come in the order of their
// texts, so among rows of one instant the earlier row, the lower text, is the first and the later
// row the last, as db::picked_over picks them.
class PresenceFold {
 public:
  explicit PresenceFold(std::size_t people) : spans_(people) {}
  void add(std::uint32_t who, const util::OffsetInstant& t) {
    auto& span = spans_[who];
    if (!span) {
      span = Span{t, t};
      return;
    }
    if (t.instant < span->first.instant) span->first = t;
    if (t.instant >= span->last.instant) span->last = t;
  }
  NumberedPresence take() const {
    NumberedPresence out;
    out.first.resize(spans_.size());
    out.last.resize(spans_.size());
    for (std::size_t n = 0; n < spans_.size(); ++n) {
      const auto& span = spans_[n];
      if (!span) continue;
      if (std::chrono::duration_cast<std::chrono::seconds>(span->last.instant - span->first.instant).count() > 59)
        out.last[n] = span->last;
      out.first[n] = floor_minute(span->first);
    }
    return out;
  }

 private:
  struct Span {
    util::OffsetInstant first, last;
  };
  std::vector<std::optional<Span>> spans_;
};

// The values a plan's row takes from its result, in the order of the store's statement
// (actual_start_at, actual_end_at, actual_computed_at, actual_source, expected_start_at,
// expected_end_at, shifted_by_plan_id, shifted_by_uuid), the texts not owned; nothing for NULL.
struct PlanWrite {
  std::array<std::optional<std::string_view>, 6> texts;
  std::optional<std::int64_t> shifted_by_plan_id;
  std::optional<std::string_view> shifted_by_uuid;

  void as_stored(db::StoredBytes& out) const {
    out.clear();
    for (const auto& t : texts) out.add(t);
    out.add(shifted_by_plan_id);
    out.add(shifted_by_uuid);
  }
  // Bound in place, the plan's id last: the texts must stay until the next plan's are bound.
  db::Result<void> bind(db::Statement& st, std::int64_t plan_id) const {
    db::Result<void> bound;
    int i = 0;
    for (const auto& t : texts) {
      ++i;
      if (bound) bound = t ? st.bind_unowned(i, *t) : st.bind(i, nullptr);
    }
    if (bound) bound = st.bind(7, shifted_by_plan_id);
    if (bound) bound = shifted_by_uuid ? st.bind_unowned(8, *shifted_by_uuid) : st.bind(8, nullptr);
    if (bound) bound = st.bind(9, plan_id);
    return bound;
  }
};

// The presence of the day's people on the day, by number.
db::Result<NumberedPresence> read_presence(db::Connection& c, const NumberedDay& day, std::chrono::year_month_day date) {
  const auto& people = day.people;
  if (people.empty()) return NumberedPresence{};
  // The day's first and last second at the local offset, as the activities are stored: as texts,
  // which a day of any year has (its times read or not as the reader takes them).
  const auto bounds = util::local_day_bounds(date);
  const std::string& from = bounds.first;
  const std::string& to = bounds.second;
  // The day's times mostly share their date: the reader keeps its conversion from row to row.
  util::Rfc3339Reader times;
  // The walk names a person on every row: those are looked up in a table made for it, the few
  // of the list query by the day's own search.
  std::unordered_map<std::string_view, std::uint32_t> walked_people;
  auto number_of = [&](std::string_view uuid) -> std::optional<std::uint32_t> {
    if (walked_people.empty()) return day.number_of(uuid);
    auto it = walked_people.find(uuid);
    if (it == walked_people.end()) return std::nullopt;
    return it->second;
  };
  PresenceFold fold(people.size());
  if (people.size() <= kPeopleForListQuery) {
    auto points = db::select_activities_for_people(c, people, from, to);
    if (!points) return std::unexpected(points.error());
    for (const auto& p : *points) {
      auto n = number_of(p.individual_uuid);
      if (n && p.activity_time.value()) fold.add(*n, *p.activity_time.value());
    }
    return fold.take();
  }
  // Most people of a busy day, read one of two ways by what the day holds: the (person, time)
  // index gives each person's rows without reading a table row but costs a search a person, the
  // walk of the day's time index reads a table row for every activity of the day, everybody's.
  // The index wins when people have many rows (a day of 20,000 activities for 1,500 people: the
  // walk took half as long again), the walk when they have few (a plan check's days of two or
  // three rows a person: the searches took twice as long). The first people are read by the
  // index either way, and their rows choose how the rest are read: counting the day's rows up to
  // the limit instead cost as much as a tenth of the whole read on a busy day. Both give each
  // person's rows in time order, as the fold needs them (its result depends only on the order of
  // one person's rows).
  auto by_person = c.prepare_cached(
      "SELECT activity_time FROM activities WHERE individual_uuid = ?3 AND activity_time BETWEEN ?1 AND ?2 "
      "ORDER BY activity_time");
  if (!by_person) return std::unexpected(by_person.error());
  // Folds the rows of one walk of `st` as bound; without `person` each row names its own in its
  // first column, and the people in `skip` are left out.
  auto step_all = [&](db::Statement& st, std::optional<std::uint32_t> person, int time_column,
                      const std::vector<bool>* skip) -> db::Result<std::size_t> {
    std::size_t rows = 0;
    while (true) {
      auto row = st.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return rows;
      ++rows;
      // A row without a person's text is nobody's asked for (the index read never matched it).
      if (!person && st.column_type(0) != db::ValueType::text) continue;
      const auto who = person ? person : number_of(st.column_text_view(0));
      if (!who || (skip && (*skip)[*who])) continue;
      // The day's times are read without asking the value's class first (a call into SQLite for
      // each of the day's rows): only a text compares between the day's bounds, and a row that
      // does not read is checked.
      if (const auto t = times.read(st.column_text_view(time_column))) {
        fold.add(*who, *t);
        continue;
      }
      if (st.column_type(time_column) != db::ValueType::text)
        return std::unexpected("activities: a column of the day's rows is not text (" + st.column_name(time_column) +
                               ")");
    }
  };
  db::Statement& st = **by_person;
  // The texts are bound in place: they outlive the statement's use, and its bindings go with it.
  const db::BindingsOnExit reset{st};
  db::Result<void> read = st.bind(1, from);
  if (read) read = st.bind(2, to);
  // In uuid order, the numbers' own, as the index holds them: each search starts near where the
  // last one ended.
  const std::size_t sampled = std::min(kPeopleSampled, people.size());
  std::uint32_t k = 0;
  std::size_t sample_rows = 0;
  auto read_next = [&]() -> db::Result<void> {
    st.reset();
    if (auto bound = st.bind_unowned(3, people[k]); !bound) return bound;
    auto rows = step_all(st, k, 0, nullptr);
    if (!rows) return std::unexpected(rows.error());
    if (k < sampled) sample_rows += *rows;
    ++k;
    return {};
  };
  while (read && k < sampled) read = read_next();
  if (read && sample_rows >= kRowsPerPersonForWalk * sampled) {
    while (read && k < people.size()) read = read_next();
  } else if (read && k < people.size()) {
    auto walked = c.prepare_cached(
        "SELECT individual_uuid, activity_time FROM activities WHERE activity_time BETWEEN ?1 AND ?2 "
        "ORDER BY activity_time");
    if (!walked) return std::unexpected(walked.error());
    db::Statement& walk = **walked;
    const db::ResetOnExit walk_reset{walk};
    walked_people.reserve(people.size());
    for (std::uint32_t n = 0; n < people.size(); ++n) walked_people.emplace(people[n], n);
    std::vector<bool> done(people.size(), false);
    for (std::uint32_t j = 0; j < k; ++j) done[j] = true;
    read = walk.bind_all(from, to);
    if (read) {
      if (auto rows = step_all(walk, std::nullopt, 1, &done); !rows) read = std::unexpected(rows.error());
    }
  }
  if (!read) return std::unexpected(read.error());
  return fold.take();
}

}  // namespace

db::Result<DayPresence> load_day_presence(db::Connection& c, std::span<const std::string> uuids,
                                          std::chrono::year_month_day date) {
  NumberedDay people;
  std::vector<std::pair<std::string_view, std::uint32_t>> named;
  named.reserve(uuids.size());
  for (const auto& u : uuids) named.emplace_back(u, static_cast<std::uint32_t>(named.size()));
  std::vector<std::optional<std::uint32_t>> numbers(named.size());
  people.number_people(named, numbers);
  auto presence = read_presence(c, people, date);
  if (!presence) return std::unexpected(presence.error());
  return presence_maps(people, *presence);
}

namespace {

// The drafts of loaded plans, their texts moved into the drafts: the plans still to be computed
// (and, on a past day, the provisional ones when the day's rules ignore the educator's exit) are
// computed in memory first.
std::vector<PlanDraft> finish_drafts(db::Connection& c, std::chrono::year_month_day date,
                                     std::vector<db::DayPlan>& plans, const NumberedDay& day,
                                     const NumberedPresence& presence, bool past_day, bool recompute_pending) {
  std::unordered_set<std::int64_t> compute_ids;
  for (const auto& p : plans) {
    if (recompute_pending ? !p.actual_start_at : (!p.actual_start_at && !p.expected_start_at)) compute_ids.insert(p.id);
  }
  std::vector<std::int64_t> provisional_ids;
  if (past_day) {
    for (const auto& p : plans) {
      if (!p.actual_computed_at) continue;
      auto at = util::parse_rfc3339(*p.actual_computed_at);
      if (at && util::local_date(at->instant) <= date) provisional_ids.push_back(p.id);
    }
  }
  if (!compute_ids.empty() || !provisional_ids.empty()) {
    auto rules = load_day_compute_rules(c, date);
    if (rules.early_finish_ignore_educator_exit) compute_ids.insert(provisional_ids.begin(), provisional_ids.end());
    if (!compute_ids.empty()) {
      if (past_day) rules.early_finish_ignore_educator_exit = false;
      auto results = compute_day_actuals(day, presence, rules);
      if (results) {
        apply_participant_shifts(*results, day);
        apply_computed_actuals(plans, *results, compute_ids);
      } else {
        static const std::string target = log::target("comparison");
        log::warn(target, "gün taslakları bellekte üretilemedi; saklı değerlerle devam ediliyor",
                  {{"date", util::date_text(date)}, {"e", results.error()}});
      }
    }
  }
  return drafts_of(plans, day, presence, past_day);
}

}  // namespace

db::Result<std::vector<PlanDraft>> build_day_drafts(db::Connection& c, std::chrono::year_month_day date,
                                                    bool past_day, bool recompute_pending) {
  auto plans = db::select_plans_for_day(c, date);
  if (!plans) return std::unexpected(plans.error());
  if (plans->empty()) return std::vector<PlanDraft>{};
  const auto numbered = number_day(*plans);
  auto presence = read_presence(c, numbered, date);
  if (!presence) return std::unexpected(presence.error());
  return finish_drafts(c, date, *plans, numbered, *presence, past_day, recompute_pending);
}

db::Result<std::vector<PlanDraft>> build_day_drafts(db::Pool& pool, std::chrono::year_month_day date,
                                                    bool past_day, bool recompute_pending) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return build_day_drafts(**conn, date, past_day, recompute_pending);
}

db::Result<std::vector<PlanDraft>> build_day_drafts_for_date(db::Pool& pool, std::chrono::year_month_day date,
                                                             std::chrono::system_clock::time_point now) {
  return build_day_drafts(pool, date, before_today(date, now), true);
}

db::Result<std::vector<PlanDraft>> build_day_drafts_stored(db::Connection& c, std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now) {
  return build_day_drafts(c, date, before_today(date, now), false);
}

namespace {

db::Result<std::vector<PlanDraft>> store_day(db::Connection& c, const db::DayComputeRules& rules,
                                             std::chrono::year_month_day date,
                                             std::chrono::system_clock::time_point now) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  const util::StoredInstant stamp(util::at_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(now)));
  // The columns of the stored computation are all written below before anything looks at them;
  // their stored bytes tell the plans whose rows would not change.
  auto plans = db::select_plans_for_day(c, date, db::StoredComputation::bytes_only, stamp.text());
  if (!plans) return std::unexpected(plans.error());
  if (plans->empty()) return std::vector<PlanDraft>{};
  // The plans' people numbered and their starts read once: the presence, the engine and the
  // shifts all work on those numbers.
  const auto numbered = number_day(*plans);
  if (numbered.unreadable) return std::unexpected(*numbered.unreadable);
  auto presence = read_presence(c, numbered, date);
  if (!presence) return std::unexpected(presence.error());
  auto results = compute_day_actuals(numbered, *presence, rules);
  if (!results) return std::unexpected(results.error());
  apply_participant_shifts(*results, numbered);
  // Every plan's stored computation is written from its result: the plans were read without it.
  if (results->size() != plans->size()) return std::unexpected("the day's engine answered fewer plans than it was given");

  // Every plan of the day through one statement: a plan someone was not seen in gets no actual
  // times, only the expected ones.
  auto prepared = c.prepare_cached(
      "UPDATE plans SET actual_start_at = ?1, actual_end_at = ?2, actual_computed_at = ?3, actual_source = ?4, "
      "expected_start_at = ?5, expected_end_at = ?6, shifted_by_plan_id = ?7, shifted_by_uuid = ?8 WHERE id = ?9");
  if (!prepared) return std::unexpected(prepared.error());
  db::Statement& st = **prepared;
  // The instants and texts are bound in place (each plan's until the next plan's are bound),
  // and the bindings go with the statement's use.
  const db::BindingsOnExit reset{st};
  // Each plan takes the columns its row holds once written (one result a plan, in the plans'
  // order): the write lock keeps every other writer out, so the rest of each plan and the day's
  // activities are the ones already loaded (reading them back cost a tenth of the store). A
  // failure drops the plans with the transaction.
  // The day's lessons mostly start at a few bell times: each instant is made once, at the local
  // offset as every stored time is (a node of the map stays where it is while others are added).
  std::unordered_map<std::int64_t, util::StoredInstant> stored_instants;
  auto stored_of = [&](const util::OffsetInstant& t) -> const util::StoredInstant& {
    auto [it, added] = stored_instants.try_emplace(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.instant.time_since_epoch()).count());
    if (added) it->second = util::StoredInstant(util::at_local(t.instant));
    return it->second;
  };
  // A plan whose row holds these values already is left as it is: the same bytes written again
  // change nothing, and a day stored again before anything changed (its page looked at again, a
  // timer's store) then runs no statement at all.
  db::StoredBytes written;
  for (std::size_t i = 0; i < results->size(); ++i) {
    const auto& r = (*results)[i];
    auto& p = (*plans)[i];
    // The compare below is with this plan's row.
    if (r.plan_id != p.id) return std::unexpected("the day's engine answered its plans out of order");
    const util::StoredInstant& start = stored_of(r.start);
    const util::StoredInstant& end = stored_of(plus(r.start, kLessonLength));
    PlanWrite w{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, start.text(), end.text()},
                r.shifted_by_plan_id,
                r.shifted_by_uuid};
    if (!r.incomplete) {
      w.texts[0] = start.text();
      w.texts[1] = end.text();
      w.texts[2] = stamp.text();
      w.texts[3] = actual_source_text(r.source);
    }
    // A plan with nothing kept was computed at another time: its row changes whatever is written.
    bool same = !p.stored_computation.empty();
    if (same) {
      w.as_stored(written);
      same = written == p.stored_computation;
    }
    if (!same) {
      st.reset();
      if (auto bound = w.bind(st, r.plan_id); !bound) return std::unexpected(bound.error());
      if (auto ran = st.run(); !ran) return std::unexpected(ran.error());
    }
    if (r.incomplete) {
      p.actual_start_at.reset();
      p.actual_end_at.reset();
      p.actual_computed_at.reset();
      p.actual_source.reset();
    } else {
      p.actual_start_at = start.text();
      p.actual_end_at = end.text();
      p.actual_computed_at = stamp.text();
      p.actual_source = actual_source_text(r.source);
    }
    p.expected_start_at = start.text();
    p.shifted_by_plan_id = r.shifted_by_plan_id;
    p.shifted_by_uuid = r.shifted_by_uuid;
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return finish_drafts(c, date, *plans, numbered, *presence, before_today(date, now), false);
}

}  // namespace

db::Result<std::vector<PlanDraft>> recompute_and_store_day(db::Pool& pool, const db::DayComputeRules& rules,
                                                           std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return store_day(**conn, rules, date, now);
}

db::Result<std::vector<PlanDraft>> recompute_and_store_day(db::Pool& pool, std::chrono::year_month_day date,
                                                           std::chrono::system_clock::time_point now) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  const auto rules = with_today_rule(load_day_compute_rules(**conn, date), date, now);
  return store_day(**conn, rules, date, now);
}

}  // namespace quorel::attendance
