// The pure half of the Yo-Peck client: the address, the errors, keys, names and clock values.
#include "libs/yopeck/yopeck.hpp"

#include "util/utf8.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <fmt/format.h>
#include <unordered_map>

namespace quorel::yopeck {

namespace {

constexpr Ticks kDay = std::chrono::days{1};
constexpr Date kYopeckClockDay = std::chrono::year{1899} / std::chrono::December / std::chrono::day{30};

struct LessonKeyHash {
  std::size_t operator()(const std::tuple<int, unsigned, unsigned, std::int32_t, std::int32_t>& k) const {
    auto [y, m, d, s, p] = k;
    std::size_t h = std::hash<std::int64_t>{}((static_cast<std::int64_t>(y) << 9) | (m << 5) | d);
    h ^= std::hash<std::int32_t>{}(s) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::int32_t>{}(p) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

}  // namespace

YopeckConfig yopeck_config_from_url(std::string_view server_url, std::string_view user, std::string_view password) {
  YopeckConfig c;
  auto url = util::trim_white_space(server_url);
  std::string_view host_part = url;
  if (auto slash = url.find('/'); slash != std::string_view::npos) {
    host_part = util::trim_white_space(url.substr(0, slash));
    c.database = std::string(util::trim_white_space(url.substr(slash + 1)));
  }
  if (auto colon = host_part.rfind(':'); colon != std::string_view::npos) {
    c.host = std::string(host_part.substr(0, colon));
    auto port = wire::parse_u32_checked(util::trim_white_space(host_part.substr(colon + 1)));
    if (port && *port <= 65535) c.port = static_cast<std::uint16_t>(*port);
  } else {
    c.host = std::string(host_part);
  }
  if (!util::trim_white_space(user).empty()) {
    c.user = std::string(user);
    c.password = std::string(password);
  }
  return c;
}

YopeckError yopeck_error_from_sql(std::string driver_text) { return {YopeckError::Kind::Query, std::move(driver_text)}; }

std::string display_yopeck_error(const YopeckError& e) {
  switch (e.kind) {
    case YopeckError::Kind::Config: return "yapılandırma hatası: " + e.message;
    case YopeckError::Kind::Connect: return "bağlantı hatası: " + e.message;
    case YopeckError::Kind::Query: return "sorgu hatası: " + e.message;
    case YopeckError::Kind::NotUpdated: break;
  }
  return "kayıt güncellenemedi (kilitli/faturalı ya da bulunamadı)";
}

std::string yopeck_lesson_key(Date day, std::int32_t saat_kodu, std::int32_t perno) {
  return fmt::format("{}|{}|{}", util::date_text(day), saat_kodu, perno);
}

std::string yopeck_saat_key(Date day, std::int32_t saat_kodu, std::int32_t perno, std::int32_t stno) {
  return fmt::format("{}|{}", yopeck_lesson_key(day, saat_kodu, perno), stno);
}

std::string yopeck_full_name(const std::optional<std::string>& first, const std::optional<std::string>& last) {
  auto f = first ? util::trim_white_space(*first) : std::string_view();
  auto l = last ? util::trim_white_space(*last) : std::string_view();
  if (l.empty()) return std::string(f);
  if (f.empty()) return std::string(l);
  return std::string(f) + " " + std::string(l);
}

std::optional<std::string> trimmed_text_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = util::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool yopeck_is_billed(const std::optional<std::string>& fatura_no) {
  if (!fatura_no) return false;
  auto t = util::trim_white_space(*fatura_no);
  return !(t.empty() || t == "0");
}

DateTime yopeck_clock_datetime(ClockTime time) { return DateTime{std::chrono::sys_days{kYopeckClockDay}} + time; }

ClockTime add_minutes_to_time(ClockTime time, std::uint32_t minutes) {
  // 64-bit ticks hold any 32-bit count of minutes; whole days are dropped.
  auto t = (time.count() + static_cast<std::int64_t>(minutes) * Ticks{std::chrono::minutes{1}}.count()) % kDay.count();
  if (t < 0) t += kDay.count();
  return ClockTime{t};
}

std::uint32_t yopeck_lesson_minutes(DateTime start, std::optional<DateTime> end) {
  if (!end) return 40;
  auto mins = std::chrono::duration_cast<std::chrono::minutes>(*end - start).count();
  if (mins < 1) return 1;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(mins, UINT32_MAX));
}

std::vector<YopeckLesson> yopeck_group_lessons(std::vector<YopeckRangeRow> rows) {
  std::vector<YopeckLesson> lessons;
  std::unordered_map<std::tuple<int, unsigned, unsigned, std::int32_t, std::int32_t>, std::size_t, LessonKeyHash> at;
  for (auto& r : rows) {
    auto key = std::make_tuple(static_cast<int>(r.date.year()), static_cast<unsigned>(r.date.month()),
                               static_cast<unsigned>(r.date.day()), r.saat_kodu, r.perno);
    if (auto it = at.find(key); it != at.end()) {
      lessons[it->second].students.push_back(std::move(r.student));
      continue;
    }
    at.emplace(key, lessons.size());
    YopeckLesson l;
    l.id = yopeck_lesson_key(r.date, r.saat_kodu, r.perno);
    l.educator = std::move(r.educator);
    l.students.push_back(std::move(r.student));
    l.is_group = r.group != "Bireysel";
    l.group = std::move(r.group);
    l.room = std::move(r.room);
    l.start = r.start;
    l.date = r.date;
    lessons.push_back(std::move(l));
  }
  return lessons;
}

}  // namespace quorel::yopeck
