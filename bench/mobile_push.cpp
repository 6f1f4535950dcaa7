// The phone link's two heavy paths on a day of 600 lessons, 1,500 people and 20,000 entries and
// exits: one batch of 50 new activities pushed to 20 signed-in phones against the same push to one
// phone (the day's people and names are read once per batch, only the filtering and sealing are
// per phone), and the "flow.day" view, as the reply's JSON text, against reading the same activity
// rows raw (each text looked at in place through a statement kept prepared: nothing copied). Times
// are thread CPU time, each figure and its peer in 15 pairs of runs one right after the other. Prints each figure with its peer, its ratio and its
// goal (met under it); exits 2 when a goal is missed.
#include "accounts/users.hpp"
#include "db/pool.hpp"
#include "mobile/activity_push.hpp"
#include "mobile/dispatch.hpp"
#include "scratch_db.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include <time.h>

namespace {

// Thread CPU time: the steps run on the calling thread (the database included), and the machine
// is shared with other builds, whose load makes wall times of the same step vary threefold.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// One timed run of `f` (then `after`, untimed), or -1 when it fails.
double cpu_us(const std::function<bool()>& f, const std::function<void()>& after) {
  const double t0 = thread_cpu_us();
  if (!f()) return -1;
  const double us = thread_cpu_us() - t0;
  if (after) after();
  return us;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A figure and its peer in `pairs` pairs of runs, one right after the other, which goes first
// alternating: the speed of this shared machine drifts within seconds, and two medians taken one
// after the other moved the ratio of one build from 2.5 to 3.8. The ratio is the median of the
// pairs' ratios.
struct Paired {
  double figure_us = -1, peer_us = -1, ratio = -1;
};
Paired paired(int pairs, const std::function<bool()>& figure, const std::function<bool()>& peer,
              const std::function<void()>& after = {}) {
  std::vector<double> figures, peers, ratios;
  for (int i = 0; i < pairs; ++i) {
    double f = -1, p = -1;
    if (i % 2 == 0) {
      f = cpu_us(figure, after);
      if (f >= 0) p = cpu_us(peer, after);
    } else {
      p = cpu_us(peer, after);
      if (p >= 0) f = cpu_us(figure, after);
    }
    if (f < 0 || p < 0) return {};
    figures.push_back(f);
    peers.push_back(p);
    ratios.push_back(f / p);
  }
  return {median(figures), median(peers), median(ratios)};
}

}  // namespace

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kLessons = 600;
constexpr int kEducators = 100;
constexpr int kStudents = 1400;
constexpr int kActivities = 20000;
constexpr int kPhones = 20;

// The day's local date text and the instant of 08:00 on it.
struct Day {
  std::string date;
  sys_seconds morning;
};

db::Result<void> fill(db::Connection& c, const Day& day) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  for (int i = 0; i < kEducators; ++i) {
    auto r = c.execute("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES (?1, ?2, ?3, 2)",
                       fmt::format("e{}", i), fmt::format("E** Ö** {}", i), fmt::format("Eğitmen Öğretmen {}", i));
    if (!r) return std::unexpected(r.error());
  }
  for (int i = 0; i < kStudents; ++i) {
    auto r = c.execute("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES (?1, ?2, ?3, 1)",
                       fmt::format("s{}", i), fmt::format("Ö** Ç** {}", i), fmt::format("Öğrenci Çalışkan {}", i));
    if (!r) return std::unexpected(r.error());
  }
  // Six lessons an educator from 08:00 on, forty minutes each and ten apart; two students each.
  for (int i = 0; i < kLessons; ++i) {
    const auto start = day.morning + minutes(50 * (i / kEducators));
    auto r = c.execute("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (?1, ?2, ?3, ?4)", i + 1,
                       util::rfc3339_local(start), util::rfc3339_local(start + minutes(40)),
                       fmt::format("e{}", i % kEducators));
    if (!r) return std::unexpected(r.error());
    for (int k = 0; k < 2; ++k) {
      r = c.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", i + 1,
                    fmt::format("s{}", (2 * i + k) % kStudents));
      if (!r) return std::unexpected(r.error());
    }
  }
  for (int i = 0; i < kActivities; ++i) {
    const auto at = util::rfc3339_local(day.morning + seconds(i));
    const auto who = i % 15 == 0 ? fmt::format("e{}", i % kEducators) : fmt::format("s{}", i % kStudents);
    auto r = c.execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        fmt::format("a{}", i), who, i % 2 == 0 ? "entry" : "exit", at);
    if (!r) return std::unexpected(r.error());
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return {};
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready(scratch)) return 1;
  // Today as the phone views see it, with a clock that stands still: the short cache of today's
  // drafts stays warm, so what is timed is the push and the view, not the day's computation.
  auto clock = std::make_shared<runtime::ManualClock>();
  const auto now = system_clock::now();
  clock->set_system_now(now);
  const auto ymd = mobile::mobile_today(*clock);
  const Day day{util::date_text(ymd), sys_seconds(sys_days(ymd).time_since_epoch()) + hours(8) - util::kLocalOffset};
  {
    auto conn = scratch.pool->acquire();
    if (!conn) {
      std::fprintf(stderr, "acquire: %s\n", conn.error().c_str());
      return 1;
    }
    if (auto made = fill(**conn, day); !made) {
      std::fprintf(stderr, "fill failed: %s\n", made.error().c_str());
      return 1;
    }
  }

  mobile::MobileServiceContext ctx;
  ctx.pool = scratch.pool;
  ctx.clock = clock;
  std::vector<mobile::LivePeer> peers;
  for (int i = 0; i < kPhones; ++i) {
    accounts::MobileUserInput in;
    in.display_name = fmt::format("Telefon {}", i);
    in.username = fmt::format("telefon{}", i);
    in.password = "parola-bench";
    in.role = "viewer";
    // Half see everyone, half only the planned people; a few are scoped to one educator.
    in.flow_scope = i % 2 == 0 ? "all" : "planned";
    in.name_display = i % 3 == 0 ? "plain" : "masked";
    if (i % 5 == 0) in.scoped_educator_uuid = fmt::format("e{}", i);
    auto id = accounts::create_mobile_user(*scratch.pool, in);
    if (!id) {
      std::fprintf(stderr, "mobile user: %s\n", accounts::local_user_error_text(id.error()).c_str());
      return 1;
    }
    mobile::LivePeer p;
    p.peer_id = fmt::format("peer-{}", i);
    p.key.fill(static_cast<std::uint8_t>(i + 1));
    p.user_id = *id;
    peers.push_back(p);
  }
  // The one-phone push goes to one of the twenty that sees everyone in plain names.
  std::vector<mobile::LivePeer> one{peers[6]};

  std::vector<db::Activity> batch;
  for (int i = 0; i < 50; ++i) {
    db::Activity a;
    a.uuid = fmt::format("new{}", i);
    a.individual_uuid = i % 10 == 0 ? fmt::format("e{}", i) : fmt::format("s{}", i * 7);
    a.activity_type = i % 2 == 0 ? db::ActivityType::entry : db::ActivityType::exit;
    a.activity_time = util::rfc3339_local(day.morning + hours(3) + seconds(i));
    batch.push_back(a);
  }
  auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
  auto drain = [&rx = out_rx] {
    while (rx.try_recv()) {
    }
  };
  std::size_t frames = 0;
  auto push_to = [&](const std::vector<mobile::LivePeer>& to) {
    return [&, to] {
      frames = mobile::push_activities(batch, to, out_tx, ctx);
      return frames > 0;
    };
  };
  (void)mobile::today_day_drafts(*ctx.day_cache, *ctx.pool, *clock);  // warm
  (void)push_to(peers)();
  drain();
  constexpr int kPairs = 15;
  std::size_t frames_one = 0, frames_all = 0;
  const auto push = paired(
      kPairs, [&] { return push_to(peers)() && (frames_all = frames) > 0; },
      [&] { return push_to(one)() && (frames_one = frames) > 0; }, drain);
  if (push.ratio < 0) {
    std::fprintf(stderr, "a push queued nothing\n");
    return 1;
  }
  std::printf("push of 50 activities: 1 phone %.0f us (%zu frame), %d phones %.0f us (%zu frames)\n", push.peer_us,
              frames_one, kPhones, push.figure_us, frames_all);

  mobile::DayViewContext views{ctx.pool, ctx.day_cache, clock};
  mobile::MobileScope scope;
  scope.flow_scope = "all";
  scope.name_display = "plain";
  std::size_t bytes = 0;
  auto flow_day = [&] {
    auto r = mobile::dispatch_mobile_op_text("flow.day", {{"date", day.date}}, scope, views);
    if (!r) std::fprintf(stderr, "flow.day: %s\n", r.error().c_str());
    bytes = r ? r->size() : 0;
    return r.has_value() && r->starts_with("[{");
  };
  std::size_t rows = 0, text_bytes = 0;
  auto raw_rows = [&] {
    auto conn = ctx.pool->acquire();
    if (!conn) return false;
    auto prepared = (*conn)->prepare_cached(
        "SELECT individual_uuid, activity_type, activity_time FROM activities "
        "WHERE activity_time >= ?1 AND activity_time < (?1 || '~') ORDER BY activity_time DESC");
    if (!prepared) return false;
    db::Statement& st = **prepared;
    const db::BindingsOnExit reset{st};
    if (!st.bind_unowned(1, day.date)) return false;
    rows = 0;
    text_bytes = 0;
    while (true) {
      auto row = st.step();
      if (!row) return false;
      if (!*row) break;
      ++rows;
      for (int i = 0; i < 3; ++i) text_bytes += st.column_text_view(i).size();
    }
    return text_bytes > 0;
  };
  (void)flow_day();  // both read their pages into the cache first
  (void)raw_rows();
  const auto flow = paired(kPairs, flow_day, raw_rows);
  if (flow.ratio < 0) return 1;
  std::printf("flow.day: %.0f us for %zu bytes of JSON; raw rows: %.0f us for %zu rows (%zu bytes of text)\n",
              flow.figure_us, bytes, flow.peer_us, rows, text_bytes);

  constexpr double kPushGoal = 3.0;
  constexpr double kFlowGoal = 2.0;
  const double push_ratio = push.ratio;
  const double flow_ratio = flow.ratio;
  std::printf("push to %d phones  against the push to 1 phone  ratio %.2fx (median of the pairs) goal %.2fx %s\n", kPhones,
              push_ratio, kPushGoal, push_ratio < kPushGoal ? "met" : "NOT met");
  std::printf("flow.day  against the raw rows read in place  ratio %.2fx (median of the pairs) goal %.2fx %s\n", flow_ratio,
              kFlowGoal, flow_ratio < kFlowGoal ? "met" : "NOT met");
  return push_ratio < kPushGoal && flow_ratio < kFlowGoal ? 0 : 2;
}
