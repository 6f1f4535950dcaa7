#include "screens/snapshot_steps.hpp"

#include "screens/snapshot/texts.hpp"
#include "util/calendar.hpp"

namespace quorel::screens {

namespace {
constexpr std::string_view kSingleStudentNotice = texts::kEntryReminderCompact;
constexpr std::string_view kNamedNoticeTail = texts::kEntryReminderNamed.substr(std::string_view("{name}").size());
}  // namespace

std::vector<std::string> collect_face_recognition_notices(const std::vector<std::string>& student_names,
                                                          const std::vector<bool>& entry_recorded,
                                                          bool single_student) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < student_names.size(); ++i) {
    if (i < entry_recorded.size() && entry_recorded[i]) continue;
    if (single_student) {
      out.emplace_back(kSingleStudentNotice);
    } else {
      out.push_back(student_names[i] + std::string(kNamedNoticeTail));
    }
  }
  return out;
}

std::vector<ParsedTimePair> collect_parsed_time_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<ParsedTimePair> out;
  for (const auto& [id, text] : pairs) {
    if (auto t = util::parse_rfc3339(text)) out.emplace_back(t->instant, id, text);
  }
  return out;
}

}  // namespace quorel::screens
