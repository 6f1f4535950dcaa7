#include "fakes/demo_institution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace quorel::fakes {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using LocalSeconds = std::chrono::sys_seconds;  // Istanbul's wall clock, written as +03:00

constexpr std::array<const char*, 40> kStudentFirst = {
    "Ali",    "Ayşe",   "Mehmet", "Zeynep", "Mustafa", "Elif",   "Ahmet",  "Defne",  "Emir",   "Ecrin",
    "Yusuf",  "Eylül",  "Ömer",   "Nehir",  "Kerem",   "Asel",   "Çınar",  "Duru",   "Burak",  "İrem",
    "Berat",  "Miray",  "Eymen",  "Zehra",  "Hamza",   "Azra",   "Aras",   "Ela",    "Doruk",  "Öykü",
    "Kuzey",  "Meryem", "Efe",    "Şevval", "Alparslan", "Gökçe", "Tuna",  "Buğlem", "Çağan",  "Nisa"};
constexpr std::array<const char*, 20> kSurnames = {
    "Yılmaz", "Kaya",   "Demir",  "Şahin", "Çelik",  "Yıldız", "Yıldırım", "Öztürk", "Aydın", "Özdemir",
    "Arslan", "Doğan",  "Kılıç",  "Aslan", "Çetin",  "Kara",   "Koç",      "Kurt",   "Özkan", "Şimşek"};
constexpr std::array<const char*, 6> kEducators = {"Fatma Erdoğan", "Hüseyin Güneş", "Sevgi Aksoy",
                                                   "Murat Korkmaz", "Gülşen Taş",   "İbrahim Ünal"};

// Spreads a seed's bits, so that neighbouring days and seeds draw unrelated sequences.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The next fraction in [0, 1) of a fixed sequence: the same seed always draws the same way.
double next_fraction(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
}

struct Draw {
  std::uint64_t state;
  double next() { return next_fraction(state); }
};

std::string local_text(LocalSeconds t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+03:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string uuid_of(unsigned kind, std::uint64_t n) {
  return fmt::format("{:08x}-0000-4000-8000-{:012x}", 0xd3e00000u + kind, n + 1);
}

struct Holiday {
  unsigned month, day;
  int since;  // the first year it was kept
  std::string_view name;
};
constexpr std::array<Holiday, 7> kHolidays = {{
    {1, 1, 0, "Yılbaşı"},
    {4, 23, 0, "Ulusal Egemenlik ve Çocuk Bayramı"},
    {5, 1, 0, "Emek ve Dayanışma Günü"},
    {5, 19, 0, "Atatürk'ü Anma, Gençlik ve Spor Bayramı"},
    {7, 15, 2017, "Demokrasi ve Millî Birlik Günü"},
    {8, 30, 0, "Zafer Bayramı"},
    {10, 29, 0, "Cumhuriyet Bayramı"},
}};

bool works_on(std::chrono::sys_days day, std::uint8_t weekdays) {
  const unsigned from_monday = (std::chrono::weekday{day}.c_encoding() + 6) % 7;
  return ((weekdays >> from_monday) & 1u) && !demo_public_holiday(std::chrono::year_month_day{day});
}

struct Reading {
  const db::Individual* who;
  db::ActivityType type;
  LocalSeconds at;
};

// Everything that happens on `day` within the working hours, in the order drawn. Drawn whole
// whatever the hour, so that a later look at the same day only adds readings to an earlier one.
std::vector<Reading> draw_day(const std::vector<db::Individual>& people, std::chrono::sys_days day, std::uint64_t seed,
                              const DemoWorkday& workday) {
  const LocalSeconds open = LocalSeconds(day) + workday.start;
  const LocalSeconds close = LocalSeconds(day) + workday.end;
  Draw draw{mix(seed ^ mix(static_cast<std::uint64_t>(day.time_since_epoch().count())))};
  auto within = [&](LocalSeconds from, std::chrono::seconds span) {
    const auto whole = static_cast<double>(std::max(span, seconds(0)).count());
    return from + seconds(static_cast<std::int64_t>(whole * draw.next()));
  };
  std::vector<Reading> out;
  for (const auto& who : people) {
    if (who.individual_type == 2) {
      // In by a quarter past the opening, out for a few minutes every hour or two, gone in the
      // last hour.
      const auto entry = within(open, minutes(15));
      const auto last = within(close - minutes(45), minutes(40));
      out.push_back({&who, db::ActivityType::entry, entry});
      for (auto t = within(entry + minutes(60), minutes(70)); t + minutes(50) < last;
           t = within(t + minutes(60), minutes(70))) {
        out.push_back({&who, db::ActivityType::exit, t});
        t = within(t + minutes(5), minutes(15));
        out.push_back({&who, db::ActivityType::entry, t});
      }
      out.push_back({&who, db::ActivityType::exit, last});
      continue;
    }
    // A few students stay away on any day; the others come for a lesson or three and go.
    if (draw.next() < 0.15) continue;
    const auto entry = within(open + minutes(5), (close - open) - minutes(150));
    const auto leaves = within(entry + minutes(50), minutes(160));
    const auto latest = within(close - minutes(12), minutes(10));
    out.push_back({&who, db::ActivityType::entry, entry});
    out.push_back({&who, db::ActivityType::exit, std::min(leaves, latest)});
  }
  return out;
}

db::Activity activity(const db::Individual& who, db::ActivityType type, LocalSeconds when, std::string uuid) {
  db::Activity a;
  a.uuid = std::move(uuid);
  a.individual_uuid = who.uuid;
  a.activity_type = type;
  a.activity_time = local_text(when);
  a.created_at = a.activity_time;
  a.updated_at = a.activity_time;
  return a;
}

// The instant of a time written by local_text.
std::chrono::system_clock::time_point instant_of(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec);
  return std::chrono::sys_days(std::chrono::year{y} / mo / d) + hours(h) + minutes(mi) + seconds(sec) - hours(3);
}

}  // namespace

DemoInstitution demo_institution(std::chrono::system_clock::time_point now_point, std::uint64_t seed,
                                 DemoWorkday workday) {
  DemoInstitution out;
  if ((workday.weekdays & 0x7f) == 0) workday.weekdays = 127;
  out.workday = workday;
  out.name = "Papatya Özel Eğitim ve Rehabilitasyon Merkezi";
  out.mernis_code = "975310";

  for (std::size_t i = 0; i < kDemoStudents; ++i) {
    db::Individual p;
    p.uuid = uuid_of(1, i);
    p.full_name = std::string(kStudentFirst[i]) + " " + kSurnames[(i * 7 + 3) % kSurnames.size()];
    p.individual_type = 1;
    out.people.push_back(std::move(p));
  }
  for (std::size_t i = 0; i < kDemoEducators; ++i) {
    db::Individual p;
    p.uuid = uuid_of(2, i);
    p.full_name = kEducators[i];
    p.individual_type = 2;
    out.people.push_back(std::move(p));
  }

  // Today once enough of its working hours have passed (the readings so far, or the whole day
  // after its end), else the last working day before it, whole.
  const LocalSeconds now = std::chrono::floor<seconds>(now_point) + hours(3);
  const auto today = std::chrono::floor<std::chrono::days>(now);
  auto day = today;
  out.day_is_today = works_on(today, workday.weekdays) && now >= LocalSeconds(today) + workday.start + kDemoTodayAfter;
  if (!out.day_is_today) {
    do day -= std::chrono::days(1);
    while (!works_on(day, workday.weekdays));
  }
  out.day = std::chrono::year_month_day{day};
  const LocalSeconds close = LocalSeconds(day) + workday.end;
  const LocalSeconds cutoff = out.day_is_today ? std::min(now, close) : close;

  // Numbered by the day and the order drawn, so a reading keeps its uuid however late it is
  // asked for and no two days share one.
  const auto drawn = draw_day(out.people, day, seed, workday);
  const auto first = static_cast<std::uint64_t>(day.time_since_epoch().count()) * 1000;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (drawn[i].at >= cutoff) continue;
    out.activities.push_back(activity(*drawn[i].who, drawn[i].type, drawn[i].at, uuid_of(3, first + i)));
  }
  std::stable_sort(out.activities.begin(), out.activities.end(),
                   [](const db::Activity& a, const db::Activity& b) { return a.activity_time > b.activity_time; });
  return out;
}

DemoInstitution demo_institution_going_on(std::chrono::system_clock::time_point now, std::vector<db::Activity>& earlier,
                                          std::uint64_t seed, DemoWorkday workday) {
  DemoInstitution out = demo_institution(now, seed, workday);
  const auto opened = std::chrono::sys_days(out.day) + out.workday.start - hours(3);
  std::erase_if(earlier, [&](const db::Activity& a) {
    const auto at = instant_of(a.activity_time.text());
    return at < opened || at >= now;
  });
  if (earlier.empty()) return out;
  out.activities = earlier;
  std::stable_sort(out.activities.begin(), out.activities.end(),
                   [](const db::Activity& a, const db::Activity& b) { return a.activity_time > b.activity_time; });
  return out;
}

bool demo_open_at(const DemoWorkday& workday, std::chrono::system_clock::time_point now_point) {
  const LocalSeconds local = std::chrono::floor<seconds>(now_point) + hours(3);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  return works_on(day, workday.weekdays) && local >= LocalSeconds(day) + workday.start &&
         local < LocalSeconds(day) + workday.end;
}

std::optional<std::string_view> demo_public_holiday(std::chrono::year_month_day day) {
  for (const auto& h : kHolidays) {
    if (static_cast<unsigned>(day.month()) == h.month && static_cast<unsigned>(day.day()) == h.day &&
        static_cast<int>(day.year()) >= h.since)
      return h.name;
  }
  return std::nullopt;
}

std::chrono::year_month_day demo_next_open(const DemoWorkday& workday, std::chrono::system_clock::time_point now_point) {
  const std::uint8_t weekdays = (workday.weekdays & 0x7f) == 0 ? 127 : workday.weekdays;
  const LocalSeconds now = std::chrono::floor<seconds>(now_point) + hours(3);
  auto day = std::chrono::floor<std::chrono::days>(now);
  // A week holds a working day, and no holiday lasts a week: the loop ends within a fortnight.
  while (!works_on(day, weekdays) || LocalSeconds(day) + workday.start <= now) day += std::chrono::days(1);
  return std::chrono::year_month_day{day};
}

std::size_t demo_inside_count(const DemoInstitution& demo) {
  std::map<std::string, bool> in;
  // Newest first: a person's first reading in the list is the last one made.
  for (const auto& a : demo.activities) in.try_emplace(a.individual_uuid, a.activity_type == db::ActivityType::entry);
  return static_cast<std::size_t>(std::ranges::count_if(in, [](const auto& p) { return p.second; }));
}

DemoLiveReadings::DemoLiveReadings(const DemoInstitution& demo, std::uint64_t seed)
    : people_(demo.people),
      workday_(demo.workday),
      state_(mix(seed ^ 0x6c697665ULL ^
                 mix(static_cast<std::uint64_t>(std::chrono::sys_days(demo.day).time_since_epoch().count())))) {
  for (const auto& p : people_) inside_[p.uuid] = false;
  // Newest first: a person's first reading in the list is the last one made.
  for (const auto& a : demo.activities) {
    if (since_.contains(a.individual_uuid)) continue;
    inside_[a.individual_uuid] = a.activity_type == db::ActivityType::entry;
    since_[a.individual_uuid] = std::chrono::floor<seconds>(instant_of(a.activity_time.text()));
  }
}

double DemoLiveReadings::draw() { return next_fraction(state_); }

bool DemoLiveReadings::inside(const std::string& individual_uuid) const {
  auto it = inside_.find(individual_uuid);
  return it != inside_.end() && it->second;
}

bool DemoLiveReadings::may_enter(const db::Individual& who, std::chrono::sys_seconds now) const {
  const LocalSeconds local = now + hours(3);
  const auto today = std::chrono::floor<std::chrono::days>(local);
  // Someone who comes in now must have time for a lesson before the end: one who came at 19:40
  // could only be seen for a lesson that runs past closing.
  if (local + kDemoShortestStay > LocalSeconds(today) + workday_.end) return false;
  // Who stepped out comes back within the break or not that day: the one gone since the morning
  // does not turn up again in the evening.
  auto it = since_.find(who.uuid);
  if (it == since_.end() || it->second + hours(3) < LocalSeconds(today)) return true;
  return now - it->second <= kDemoLongestBreak;
}

std::optional<db::Activity> DemoLiveReadings::next(std::chrono::system_clock::time_point now_point) {
  const auto now = std::chrono::floor<seconds>(now_point);
  auto last_seen = [&](const db::Individual& p) {
    auto it = since_.find(p.uuid);
    return it == since_.end() ? std::chrono::sys_seconds::min() : it->second;
  };
  auto pick = [&](const std::vector<const db::Individual*>& from) {
    return from[std::min(from.size() - 1, static_cast<std::size_t>(draw() * static_cast<double>(from.size())))];
  };
  // Nobody comes back or leaves again within minutes: those who may are drawn from; now and then
  // an educator, mostly a student, about as many coming as going. When nobody may yet, the
  // student seen longest ago of those who may come or go at all; none near the end of the day
  // when everyone has left.
  std::vector<const db::Individual*> educators, in, out;
  const db::Individual* longest = nullptr;
  for (const auto& p : people_) {
    if (!inside(p.uuid) && !may_enter(p, now)) continue;
    const bool may = last_seen(p) <= now - kDwell;
    if (p.individual_type == 2) {
      if (may) educators.push_back(&p);
      continue;
    }
    if (may) (inside(p.uuid) ? in : out).push_back(&p);
    if (!longest || last_seen(p) < last_seen(*longest)) longest = &p;
  }
  const db::Individual* who = nullptr;
  if (!demo_open_at(workday_, now_point)) {
    // Closed: whoever is still in goes home, the one in longest first, whatever the minutes since;
    // nobody comes.
    for (const auto& p : people_) {
      if (inside(p.uuid) && (!who || last_seen(p) < last_seen(*who))) who = &p;
    }
    if (!who) return std::nullopt;
  } else if (draw() < 0.04 && !educators.empty()) {
    who = pick(educators);
  } else if (!in.empty() || !out.empty()) {
    const bool leaving = !in.empty() && (out.empty() || draw() < 0.5);
    who = pick(leaving ? in : out);
  } else if (longest) {
    who = longest;
  } else {
    return std::nullopt;
  }
  const bool was_in = inside(who->uuid);
  inside_[who->uuid] = !was_in;
  since_[who->uuid] = now;
  // The moment and a count: unique across runs of a demo kept in one folder.
  const auto n = (static_cast<std::uint64_t>(now.time_since_epoch().count()) << 8) | (made_++ & 0xff);
  return activity(*who, was_in ? db::ActivityType::exit : db::ActivityType::entry, now + hours(3), uuid_of(4, n));
}

std::chrono::milliseconds DemoLiveReadings::pause(std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  if (demo_open_at(workday_, now)) return milliseconds(30000 + static_cast<std::int64_t>(30000 * draw()));
  // Closed: at closing time those still in go, one after another; then nothing happens, and the
  // wait only looks again.
  const bool someone_in = std::ranges::any_of(inside_, [](const auto& p) { return p.second; });
  if (someone_in) return milliseconds(10000 + static_cast<std::int64_t>(20000 * draw()));
  return milliseconds(60000 + static_cast<std::int64_t>(30000 * draw()));
}

}  // namespace quorel::fakes
