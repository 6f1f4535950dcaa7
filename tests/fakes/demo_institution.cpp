#include "fakes/demo_institution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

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

// A fixed sequence of fractions in [0, 1): the same day is always drawn the same way.
struct Draw {
  std::uint64_t state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53);
  }
};

std::string local_text(LocalSeconds t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+03:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string uuid_of(unsigned kind, std::size_t n) {
  return fmt::format("{:08x}-0000-4000-8000-{:012x}", 0xd3e00000u + kind, n + 1);
}

}  // namespace

DemoInstitution demo_institution(std::chrono::system_clock::time_point now_point) {
  DemoInstitution out;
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

  // The day so far: from 08:00 to now (or to 17:30 once the day is over); a demo before eight
  // in the morning gets the small hours instead, so there is always something to see.
  const LocalSeconds now = std::chrono::floor<seconds>(now_point) + hours(3);
  const LocalSeconds midnight = std::chrono::floor<std::chrono::days>(now);
  const LocalSeconds day_end = midnight + hours(17) + minutes(30);
  LocalSeconds open = midnight + hours(8);
  LocalSeconds close = std::min(now, day_end);
  if (now < open + minutes(10)) {
    open = midnight;
    close = now;
  }
  const double span = static_cast<double>((close - open).count());
  const bool day_over = now > day_end;
  auto at = [&](double fraction) { return open + seconds(static_cast<std::int64_t>(span * fraction)); };

  Draw draw{static_cast<std::uint64_t>(midnight.time_since_epoch().count())};
  std::size_t n = 0;
  auto add = [&](const db::Individual& who, db::ActivityType type, LocalSeconds when) {
    db::Activity a;
    a.uuid = uuid_of(3, n++);
    a.individual_uuid = who.uuid;
    a.activity_type = type;
    a.activity_time = local_text(when);
    a.created_at = a.activity_time;
    a.updated_at = a.activity_time;
    out.activities.push_back(std::move(a));
  };
  for (std::size_t i = 0; i < out.people.size(); ++i) {
    const auto& who = out.people[i];
    const bool educator = who.individual_type == 2;
    // A few students stay away on any day.
    if (!educator && draw.next() < 0.15) continue;
    const auto entry = educator ? at(0.01 + 0.02 * draw.next()) : at(0.04 + 0.5 * draw.next());
    add(who, db::ActivityType::entry, entry);
    const double leave = draw.next();
    if (!educator && (day_over ? leave < 0.9 : leave < 0.35)) {
      const double left = static_cast<double>((close - entry).count()) * (0.3 + 0.6 * draw.next());
      add(who, db::ActivityType::exit, entry + seconds(static_cast<std::int64_t>(left)));
    }
  }
  std::stable_sort(out.activities.begin(), out.activities.end(),
                   [](const db::Activity& a, const db::Activity& b) { return a.activity_time > b.activity_time; });
  return out;
}

}  // namespace quorel::fakes
