// A believable institution for trying the program against the fakes: forty students and six
// educators with Turkish names, and the entries and exits of the day so far on Istanbul's clock.
// The same instant always gives the same people and times.
#pragma once

#include "db/activity.hpp"
#include "db/queries/people.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace quorel::fakes {

struct DemoInstitution {
  std::string name;         // the Zuv account's institution, and the lookup's answer
  std::string mernis_code;  // its institution code
  std::vector<db::Individual> people;
  std::vector<db::Activity> activities;  // each at or before `now`, newest first
};

inline constexpr std::size_t kDemoStudents = 40;
inline constexpr std::size_t kDemoEducators = 6;

DemoInstitution demo_institution(std::chrono::system_clock::time_point now);

}  // namespace quorel::fakes
