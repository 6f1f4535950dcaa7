#include "plan_import/providers.hpp"

#include "util/utf8.hpp"
#include "wire/text.hpp"

#include <unicode/ustring.h>

#include <functional>

namespace quorel::plan_import {

// An educator without an id has the key of "no educator": it names no provider person, or every
// such lesson of a fetch would share one person with the first one's name.

namespace {

constexpr std::int64_t kDaySeconds = 24 * 3600;
constexpr std::int64_t kImportLessonSeconds = 2400;

// A person the lessons name; added to `people` the first time its key is seen in the fetch.
void note_provider_person(const PersonKey& key, std::string_view name, const std::optional<std::string>& identity,
                          std::vector<ProviderPerson>& people, SeenPeople& seen) {
  if (!seen.insert(key).second) return;
  people.push_back(ProviderPerson{key, std::string(name), identity.value_or(std::string())});
}

std::string upper_default_mapping(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t wide_len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &wide_len, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(utf8);
  std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), wide_len, nullptr, utf8.data(), static_cast<std::int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &err);
  if (U_FAILURE(err)) return std::string(utf8);
  // The root locale: the default mapping, without the Turkish or any other language's rules.
  std::u16string upper(wide.size() * 3 + 4, u'\0');
  err = U_ZERO_ERROR;
  std::int32_t up_len = u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()), wide.data(), wide_len,
                                     "", &err);
  if (U_FAILURE(err)) return std::string(utf8);
  std::string out(static_cast<std::size_t>(up_len) * 3 + 4, '\0');
  std::int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_len, upper.data(), up_len, &err);
  if (U_FAILURE(err)) return std::string(utf8);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

ImportLesson import_lesson_frame(std::string external_id, Date date, std::chrono::seconds start) {
  ImportLesson l;
  l.external_id = std::move(external_id);
  l.date = date;
  l.start = lesson_clock_text(start);
  l.end = lesson_end_text(start);
  return l;
}

// A Lila student's key: its id; without one, its identity number, else its normalised name, so
// that two unnamed students of one fetch stay two people.
std::string lila_student_key(const lila::LilaPerson& p) {
  if (!p.id.empty()) return p.id;
  if (p.identity_number && !p.identity_number->empty()) return *p.identity_number;
  return normalized_person_name_key(p.name);
}

}  // namespace

std::size_t PersonKeyHash::operator()(const PersonKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.kind);
  return h ^ (std::hash<std::string>{}(k.external_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::string lesson_clock_text(std::chrono::seconds time_of_day) {
  std::int64_t s = ((time_of_day.count() % kDaySeconds) + kDaySeconds) % kDaySeconds;
  return fmt::format("{:02}:{:02}", s / 3600, (s / 60) % 60);
}

std::string lesson_end_text(std::chrono::seconds time_of_day) {
  return lesson_clock_text(time_of_day + std::chrono::seconds(kImportLessonSeconds));
}

std::string normalized_person_name_key(std::string_view name) {
  std::string joined;
  joined.reserve(name.size());
  bool gap = false;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t at = i;
    char32_t c = util::decode_utf8(name, i);
    if (util::is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !joined.empty()) joined += ' ';
    gap = false;
    joined.append(name.substr(at, i - at));
  }
  return upper_default_mapping(joined);
}

std::string ecop_person_key(const ecop::EcopPerson& person) {
  if (!person.external_id.empty()) return person.external_id;
  if (person.identity_number && !person.identity_number->empty()) return *person.identity_number;
  return normalized_person_name_key(person.full_name);
}

ProviderLessons ecop_lesson_to_import(const std::vector<ecop::EcopLesson>& lessons) {
  ProviderLessons out;
  out.lessons.reserve(lessons.size());
  SeenPeople seen;
  for (const auto& l : lessons) {
    ImportLesson lesson = import_lesson_frame(l.external_id, l.date, l.start);
    lesson.educator.kind = "educator";
    if (!l.educators.empty()) {
      const auto& e = l.educators.front();
      lesson.educator.external_id = e.external_id;
      if (!e.external_id.empty()) note_provider_person(lesson.educator, e.full_name, e.identity_number, out.people, seen);
    }
    lesson.students.reserve(l.students.size());
    for (const auto& s : l.students) {
      PersonKey key{"student", ecop_person_key(s)};
      note_provider_person(key, s.full_name, s.identity_number, out.people, seen);
      lesson.students.push_back(std::move(key));
    }
    lesson.session_name = l.lesson_name;
    lesson.classroom = l.class_name;
    out.lessons.push_back(std::move(lesson));
  }
  return out;
}

void lila_lesson_to_import(const lila::LilaLesson& l, std::vector<ImportLesson>& lessons,
                           std::vector<ProviderPerson>& people, SeenPeople& seen) {
  ImportLesson lesson = import_lesson_frame(l.id, l.date, l.start);
  lesson.educator.kind = "educator";
  if (!l.educators.empty()) {
    const auto& e = l.educators.front();
    lesson.educator.external_id = e.id;
    if (!e.id.empty()) note_provider_person(lesson.educator, e.name, e.identity_number, people, seen);
  }
  lesson.students.reserve(l.students.size());
  for (const auto& s : l.students) {
    PersonKey key{"student", lila_student_key(s)};
    note_provider_person(key, s.name, s.identity_number, people, seen);
    lesson.students.push_back(std::move(key));
  }
  lesson.session_name = l.seans_ad;
  lesson.classroom = l.derslik_ad;
  lesson.module = l.modul_ad;
  lessons.push_back(std::move(lesson));
}

void yopeck_lesson_to_import(const yopeck::YopeckLesson& l, std::vector<ImportLesson>& lessons,
                             std::vector<ProviderPerson>& people, SeenPeople& seen) {
  auto start = std::chrono::duration_cast<std::chrono::seconds>(l.start);
  ImportLesson lesson = import_lesson_frame(l.id, l.date, start);
  lesson.educator = PersonKey{"educator", std::to_string(l.educator.number)};
  note_provider_person(lesson.educator, l.educator.full_name, l.educator.identity_number, people, seen);
  lesson.students.reserve(l.students.size());
  for (const auto& s : l.students) {
    PersonKey key{"student", std::to_string(s.number)};
    note_provider_person(key, s.full_name, s.identity_number, people, seen);
    lesson.students.push_back(std::move(key));
  }
  lesson.session_name = l.group;
  lesson.classroom = l.room;
  lessons.push_back(std::move(lesson));
}

PlanImportError wecos_error_to_import_error(const wecos::WecosError& e) {
  if (e.kind == wecos::WecosError::Kind::SessionExpired) return PlanImportError::login_failed("WEÇOS oturumu doldu");
  return PlanImportError::provider(wecos::display_wecos_error(e));
}

PlanImportError lila_error_to_import_error(const lila::LilaError& e) {
  if (e.kind == lila::LilaError::Kind::LoginFailed) return PlanImportError::login_failed(e.text);
  return PlanImportError::provider(lila::display_lila_error(e));
}

PlanImportError yopeck_error_to_import_error(const yopeck::YopeckError& e) {
  using K = yopeck::YopeckError::Kind;
  if (e.kind == K::Config || e.kind == K::Connect) return PlanImportError::login_failed(e.message);
  return PlanImportError::provider(yopeck::display_yopeck_error(e));
}

PlanImportError ecop_error_to_import_error(const ecop::EcopError& e) {
  using K = ecop::EcopError::Kind;
  if (e.kind == K::Connect || e.kind == K::Auth) return PlanImportError::login_failed(e.message);
  return PlanImportError::provider(e.message);
}

}  // namespace quorel::plan_import
