// Steps of the screen snapshots over lists they have already read.
#pragma once

#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quorel::screens {

// The notice for each student whose entry was not recorded (a student past the end of the flags
// counts as not recorded). A lesson of exactly one student gets the bare notice; otherwise each
// line begins with the student's name.
std::vector<std::string> collect_face_recognition_notices(const std::vector<std::string>& student_names,
                                                          const std::vector<bool>& entry_recorded,
                                                          bool single_student);

// (parsed time, identifier, time text) of each (identifier, time text) pair whose time reads as
// RFC 3339, in order.
using ParsedTimePair = std::tuple<util::TimePoint, std::string, std::string>;
std::vector<ParsedTimePair> collect_parsed_time_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quorel::screens
