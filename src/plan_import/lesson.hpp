// The provider-neutral lesson of plan import and the result of a fetch, in the one form the
// user interfaces, the plan check and the scheduled import read.
#pragma once

#include "plan_import/person.hpp"
#include "wire/record.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace quorel::plan_import {

struct ImportLesson {
  std::string external_id;
  std::chrono::year_month_day date;  // "%Y-%m-%d" on the wire
  std::string start;  // "%H:%M"
  std::string end;    // "%H:%M", always 40 minutes after `start`, wrapping within the day
  PersonKey educator;  // external_id empty when the lesson names no educator
  std::vector<PersonKey> students;
  std::string session_name;
  std::string classroom;
  std::string module;  // empty for eÇop and Yo-Peck
  bool operator==(const ImportLesson&) const = default;
};

struct ImportFetchResult {
  std::vector<ImportLesson> lessons;
  std::vector<ImportPerson> people;
  std::vector<std::string> unreadable;  // Lila only
  bool operator==(const ImportFetchResult&) const = default;
};

// The lessons of one provider fetch with the people they name, each person once, in the order of
// first appearance (a lesson's educator before its students).
struct ProviderLessons {
  std::vector<ImportLesson> lessons;
  std::vector<ProviderPerson> people;
};

QUOREL_WIRE_RECORD(PersonKey);
QUOREL_WIRE_RECORD(ImportLesson);
QUOREL_WIRE_RECORD(ImportPerson);
QUOREL_WIRE_RECORD(ImportFetchResult);

}  // namespace quorel::plan_import
