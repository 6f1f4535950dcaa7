// The pure text functions of the Lila client: addresses and generation detection, the readers of
// v4 and v6 pages, clock times, the lesson-hour table, name keys and the conversions of replies
// into lessons. None keeps state; all may run on any thread.
#pragma once

#include "libs/lila/client.hpp"
#include "libs/lila/replies.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorel::lila {

// ---- addresses ------------------------------------------------------------------------------

// The candidate base addresses of a typed address, in the order they are tried.
LilaResult<std::vector<std::string>> lila_normalize_base_url(std::string_view typed);

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::optional<std::string> port;  // only a port other than the scheme's default
  std::string path;
  // "scheme://host[:port]"
  std::string origin() const;
};
// An absolute http(s) address; the reason ("relative URL without a base", "empty host",
// "invalid port number", ...) otherwise.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

std::string lila_v4_base_from_url(const ParsedUrl& final_url);
std::string lila_v6_base_from_url(const ParsedUrl& final_url);

// V4 for a WebForms login page, V6 for an MVC one, nothing for any other page.
std::optional<LilaGeneration> lila_classify_login_page(std::string_view body);

// The address to post a form to, from the page's base and the form's action.
LilaResult<std::string> lila_resolve_url(std::string_view base, std::string_view href);

// ---- v4 pages -------------------------------------------------------------------------------

struct V4HiddenFields {
  std::string viewstate;
  std::string viewstate_generator;
  std::string event_validation;
};
struct V4LoginForm {
  std::string viewstate;
  std::string viewstate_generator;
  std::string event_validation;
  std::string user_field;
  std::string password_field;
  std::string button_field;
};

LilaResult<std::string> lila_v4_input_value(std::string_view page, std::string_view name);
LilaResult<std::string> lila_v4_input_name_by_prefix(std::string_view page, std::string_view prefix);
LilaResult<V4LoginForm> lila_v4_login_form(std::string_view page);
LilaResult<V4HiddenFields> lila_v4_hidden_fields(std::string_view page);

// "%H:%M" after trimming, "." read as ":".
LilaResult<TimeOfDay> lila_v4_parse_time(std::string_view text);
// "start-end", or one time with the end 40 minutes later (wrapping past midnight).
LilaResult<std::pair<TimeOfDay, TimeOfDay>> lila_v4_parse_time_range(std::string_view text);
inline LilaResult<std::pair<TimeOfDay, TimeOfDay>> parse_slot_range(std::string_view text) {
  return lila_v4_parse_time_range(text);
}

using HourTable = std::unordered_map<std::string, TimeOfDay>;
std::string lila_hour_name_key(std::string_view name);
HourTable lila_build_hour_table(const std::vector<DersSaatRow>& rows);
std::optional<TimeOfDay> lila_hour_table_lookup(const HourTable& table, std::string_view name);
inline std::optional<TimeOfDay> lookup_lesson_hour(const HourTable& table, std::string_view name) {
  return lila_hour_table_lookup(table, name);
}

// ---- v4 plan conversion ---------------------------------------------------------------------

using IdentityTable = std::unordered_map<std::int64_t, std::string>;
IdentityTable student_identity_table(const std::vector<StudentRow>& rows);
IdentityTable educator_identity_table(const std::vector<PersonnelRow>& rows);
std::optional<std::string> identity_number_for(const IdentityTable& table, std::int64_t id);
std::optional<LilaPerson> plan_person_from_ref(std::optional<std::int64_t> id, const std::string& name,
                                               const IdentityTable& table);
std::string plan_row_label(const PlanRow& row);
std::pair<std::vector<LilaLesson>, std::vector<LilaPlanWarning>> convert_v4_plan_rows(
    const std::vector<PlanRow>& plans, const std::vector<StudentRow>& students,
    const std::vector<PersonnelRow>& personnel, const HourTable& hours);
void warnings_in_range(std::vector<LilaPlanWarning>& into, std::vector<LilaPlanWarning> warnings, Date first,
                       Date last);

// ---- v6 pages -------------------------------------------------------------------------------

// Numeric references, "&amp;" and "&nbsp;" decoded, then trimmed.
std::string lila_decode_entities(std::string_view text);
inline std::string decode_html_entities(std::string_view text) { return lila_decode_entities(text); }
// Tags removed, trimmed, references decoded.
std::string table_cell_text(std::string_view html);

struct V6LoginForm {
  std::string action;
  std::string token;
};
LilaResult<V6LoginForm> lila_v6_login_form_action(std::string_view page);
LilaResult<std::string> lila_v6_request_token(std::string_view page);
inline LilaResult<std::string> parse_verification_token(std::string_view page) { return lila_v6_request_token(page); }

struct PersonListRow {
  std::string id;
  std::string name;
  std::optional<std::string> identity_number;
};
std::vector<PersonListRow> lila_v6_person_rows(std::string_view page, std::string_view controller);
// The same rows as people.
std::vector<LilaPerson> parse_v6_people_table(std::string_view page, std::string_view list_name);

struct PersonnelOption {
  std::string id;
  std::string label;
  bool operator==(const PersonnelOption&) const = default;
};
std::vector<PersonnelOption> lila_v6_personnel_options(std::string_view page);
inline std::vector<PersonnelOption> parse_fill_personel_options(std::string_view page) {
  return lila_v6_personnel_options(page);
}

std::vector<std::string> collect_option_values(std::string_view select_html);
std::vector<std::string> lila_v6_select_values(std::string_view page, std::string_view select_id);
inline std::vector<std::string> select_option_values(std::string_view page, std::string_view select_id) {
  return lila_v6_select_values(page, select_id);
}

struct DateTime {
  Date date;
  TimeOfDay time;
};
LilaResult<DateTime> lila_v6_parse_datetime(std::string_view text);
inline LilaResult<DateTime> parse_v6_datetime(std::string_view text) { return lila_v6_parse_datetime(text); }

// ---- v6 names and lessons -------------------------------------------------------------------

// White-space runs to one blank, upper case by the Unicode default mapping (never Turkish rules).
std::string lila_name_key(std::string_view name);
struct PersonMatch {
  std::string key;  // the one matching person's id; empty when none or several match
  std::optional<std::string> identity_number;
};
PersonMatch find_person_by_name(std::string_view name, const std::vector<LilaPerson>& people);
// The same look-up over a list whose keys are made once (many names against one list).
class PersonIndex {
 public:
  explicit PersonIndex(const std::vector<LilaPerson>& people);
  PersonMatch find(std::string_view name) const;

 private:
  const std::vector<LilaPerson>& people_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_key_;
};
// The id of the first option whose label has this name key; nothing when none has.
class OptionIndex {
 public:
  explicit OptionIndex(const std::vector<PersonnelOption>& options);
  const PersonnelOption* first_with_key(const std::string& key) const;

 private:
  const std::vector<PersonnelOption>& options_;
  std::unordered_map<std::string, std::size_t> first_;
};
std::vector<LilaPerson> resolve_person_refs(const std::vector<std::string>& names,
                                            const std::vector<LilaPerson>& people);
std::vector<LilaPerson> resolve_person_refs(const std::vector<std::string>& names, const PersonIndex& people);
LilaResult<std::vector<LilaLesson>> events_to_lessons(const std::vector<PlanEvent>& events,
                                                      const std::vector<LilaPerson>& students,
                                                      const std::vector<LilaPerson>& personnel,
                                                      const std::vector<PersonnelOption>& options);

// ---- small helpers shared by both generations -----------------------------------------------

// "%d.%m.%Y", "%Y-%m-%d", "%Y-%m" and "%H:%M".
std::string date_dmy(Date d);
std::string date_ymd(Date d);
std::string date_ym(Date d);
std::string time_hm(TimeOfDay t);
// The next calendar day (the same day at the end of the calendar's range).
Date next_day(Date d);
// The first `n` characters of a text (whole characters).
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace quorel::lila
