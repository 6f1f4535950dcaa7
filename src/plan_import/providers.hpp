// The provider lesson sources of plan import: the conversions of each provider client's lessons
// into import lessons and provider people, the mapping of each client's error, and the sources
// that sign in or connect anew for one call and read a day or a range.
#pragma once

#include "config/keys.hpp"
#include "libs/ecop/ecop.hpp"
#include "libs/lila/client.hpp"
#include "libs/wecos/wecos.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/error.hpp"
#include "plan_import/lesson.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

using Date = std::chrono::year_month_day;

struct PersonKeyHash {
  std::size_t operator()(const PersonKey& k) const noexcept;
};
using SeenPeople = std::unordered_set<PersonKey, PersonKeyHash>;

// "%H:%M" of a time of day in seconds (seconds dropped), and the same 2400 s later, wrapping
// within the day.
std::string lesson_clock_text(std::chrono::seconds time_of_day);
std::string lesson_end_text(std::chrono::seconds time_of_day);

// The key text of an eÇop or WEÇOS person: its id, else its identity number, else its name with
// blanks collapsed and upper-cased by the default Unicode mapping (no Turkish rule: "i" gives "I").
std::string ecop_person_key(const ecop::EcopPerson& person);
// The same key under the name the lesson-hour side knows it by.
inline std::string ecop_external_id(const ecop::EcopPerson& person) { return ecop_person_key(person); }
// Name, identity-number-less fallback of the key: pieces joined with one blank, upper-cased.
std::string normalized_person_name_key(std::string_view name);

// All lessons of one eÇop fetch, with a seen set of its own.
ProviderLessons ecop_lesson_to_import(const std::vector<ecop::EcopLesson>& lessons);
// One lesson each; the caller keeps the lists and the seen set across one fetch.
void lila_lesson_to_import(const lila::LilaLesson& lesson, std::vector<ImportLesson>& lessons,
                           std::vector<ProviderPerson>& people, SeenPeople& seen);
void yopeck_lesson_to_import(const yopeck::YopeckLesson& lesson, std::vector<ImportLesson>& lessons,
                             std::vector<ProviderPerson>& people, SeenPeople& seen);

PlanImportError wecos_error_to_import_error(const wecos::WecosError& e);
PlanImportError lila_error_to_import_error(const lila::LilaError& e);
PlanImportError yopeck_error_to_import_error(const yopeck::YopeckError& e);
PlanImportError ecop_error_to_import_error(const ecop::EcopError& e);

struct LilaRangeLessons {
  ProviderLessons lessons;
  std::vector<std::string> unreadable;
};

runtime::awaitable<std::expected<ProviderLessons, PlanImportError>> yopeck_fetch_lessons(ProviderAccess access,
                                                                                        Date first, Date last);
// The day's lessons; rows Lila could not read are dropped.
runtime::awaitable<std::expected<ProviderLessons, PlanImportError>> lila_fetch_lessons(ProviderAccess access, Date day);
// The range's lessons with the texts of the rows Lila could not read, in its order.
runtime::awaitable<std::expected<LilaRangeLessons, PlanImportError>> lila_fetch_range_lessons(ProviderAccess access,
                                                                                             Date first, Date last);
// Over MySQL with the access, or, for the transport exactly "web", through WEÇOS on the stored
// session (the access is then not used).
runtime::awaitable<std::expected<ProviderLessons, PlanImportError>> ecop_fetch_lessons(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderAccess access, std::string transport,
    Date start, Date end);

}  // namespace quorel::plan_import
