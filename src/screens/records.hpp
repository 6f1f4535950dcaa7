// What the worker service answers when a display screen is registered and when its codes change,
// and the screen administration's request records (read only).
#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::screens {

struct RegisterResp {
  std::string code;
  std::optional<std::string> relay_url;
  std::optional<std::string> producer_jwt;
  std::optional<std::string> presence_url;
};
QUOREL_WIRE_RECORD(RegisterResp);

struct Codes {
  std::optional<std::string> relay_url;
  std::optional<std::string> presence_url;
};
QUOREL_WIRE_RECORD(Codes);


// Which people a screen shows, whether names are masked, and how the screen is fed.
enum class RoleFilter { all, student, educator };
QUOREL_WIRE_ENUM(RoleFilter, "all", "student", "educator")
enum class NameDisplay { masked, plain };
QUOREL_WIRE_ENUM(NameDisplay, "masked", "plain")
enum class ScreenMode { local, server };
QUOREL_WIRE_ENUM(ScreenMode, "local", "server")

enum class ScreenKind { live_feed, pending, educator_session_tracking, daily_attendance, plan_control, service_tracking };
QUOREL_WIRE_ENUM(ScreenKind, "live_feed", "pending", "educator_session_tracking", "daily_attendance", "plan_control",
                 "service_tracking")

using ScreenRoleFilter = RoleFilter;

// One screen's settings; the array form holds all nine values.
struct ScreenInput {
  std::string name;
  ScreenKind kind = ScreenKind::live_feed;
  ScreenMode mode = ScreenMode::local;
  std::string password;
  std::optional<std::string> relay_url;
  RoleFilter role_filter = RoleFilter::all;
  NameDisplay name_display = NameDisplay::masked;
  bool enabled = false;
  std::string config_json;  // the kind's own settings as JSON text, not a nested object
};
QUOREL_WIRE_RECORD(ScreenInput);

struct ScreenIdBody {
  std::int64_t id = 0;
};
QUOREL_WIRE_RECORD(ScreenIdBody);

struct CreateScreenBody {
  ScreenInput input;
};
QUOREL_WIRE_RECORD(CreateScreenBody);

struct UpdateScreenBody {
  std::int64_t id = 0;
  ScreenInput input;
};
QUOREL_WIRE_RECORD(UpdateScreenBody);

struct SetScreenEnabledBody {
  std::int64_t id = 0;
  bool enabled = false;
};
QUOREL_WIRE_RECORD(SetScreenEnabledBody);

struct SetScreenPasswordBody {
  std::int64_t id = 0;
  std::string new_password;
};
QUOREL_WIRE_RECORD(SetScreenPasswordBody);

// The failure of the screen repository and the screen operations; to_string() is what callers show.
struct ScreenError {
  enum class Kind { database, crypto, not_found, bad_kind, collision_exhausted };
  Kind kind = Kind::database;
  std::string detail;  // the database text, the cipher text ("" for a key length fault), the bad kind text

  static ScreenError database(std::string t) { return {Kind::database, std::move(t)}; }
  static ScreenError key_length() { return {Kind::crypto, {}}; }
  static ScreenError cipher(std::string t) { return {Kind::crypto, t.empty() ? std::string("cipher") : std::move(t)}; }
  static ScreenError not_found() { return {Kind::not_found, {}}; }
  static ScreenError bad_kind(std::string t) { return {Kind::bad_kind, std::move(t)}; }
  static ScreenError collision_exhausted() { return {Kind::collision_exhausted, {}}; }
  // The database text; "invalid key length" or "aes-gcm failed: …"; "not found";
  // "invalid kind value: …"; "collision exhausted".
  std::string to_string() const;
};

template <class T>
using ScreenResult = std::expected<T, ScreenError>;

// Strict decoding of the stored kind and mode: an unknown text is a bad kind carrying it.
ScreenResult<ScreenKind> parse_screen_kind(std::string_view text);
ScreenResult<ScreenMode> parse_screen_mode(std::string_view text);
// Lenient decodings: never fail.
RoleFilter parse_screen_role_filter(std::string_view text);
NameDisplay parse_name_display(std::string_view text);
ScreenKind parse_screen_kind_lenient(std::string_view text);
ScreenMode parse_screen_mode_lenient(std::string_view text);

// The whole row, as the registry, the producers and the operations use it.
struct ScreenRecord {
  std::int64_t id = 0;
  std::string name;
  ScreenKind kind = ScreenKind::live_feed;
  ScreenMode mode = ScreenMode::local;
  std::string access_code;
  std::optional<std::string> producer_token;
  std::optional<std::string> producer_jwt;
  std::optional<std::string> relay_url;
  std::vector<std::uint8_t> password_enc;
  std::vector<std::uint8_t> password_nonce;
  std::vector<std::uint8_t> kdf_salt;
  std::uint32_t kdf_iterations = 200000;
  RoleFilter role_filter = RoleFilter::all;
  NameDisplay name_display = NameDisplay::masked;
  bool enabled = false;
  std::string config_json;
};

// A screen for the editing form; written as ScreenRow. The password member is kept for the form's
// shape but every answer leaves it empty: the opened password never leaves the program.
struct ScreenDetail {
  std::int64_t id = 0;
  std::string name;
  ScreenKind kind = ScreenKind::live_feed;
  ScreenMode mode = ScreenMode::local;
  std::string access_code;
  std::string password;
  std::optional<std::string> relay_url;
  RoleFilter role_filter = RoleFilter::all;
  NameDisplay name_display = NameDisplay::masked;
  bool enabled = false;
  std::string config_json;
};
QUOREL_WIRE_RECORD(ScreenDetail);
using ScreenRow = ScreenDetail;

struct ScreenListItem {
  std::int64_t id = 0;
  std::string name;
  ScreenKind kind = ScreenKind::live_feed;
  ScreenMode mode = ScreenMode::local;
  std::string access_code;
  RoleFilter role_filter = RoleFilter::all;
  NameDisplay name_display = NameDisplay::masked;
  bool enabled = false;
  std::string config_json;
};
QUOREL_WIRE_RECORD(ScreenListItem);

struct ScreenRuntimeStatus {
  std::int64_t id = 0;
  std::uint32_t connected_peers = 0;
  bool online = false;
  std::optional<std::string> last_error;
};
QUOREL_WIRE_RECORD(ScreenRuntimeStatus);

struct NetworkInfo {
  std::string local_ip;
  std::uint16_t port = 0;
  std::uint16_t web_port = 8080;
  std::optional<std::string> presence_url;
  std::optional<std::string> relay_url;
  std::string worker_url;
};
QUOREL_WIRE_RECORD(NetworkInfo);

struct LocalServerConfig {
  std::string worker_url;
  std::optional<std::string> presence_url;
  std::optional<std::string> relay_url;
};
QUOREL_WIRE_RECORD(LocalServerConfig);

// Worker bodies. A screen without a producer token sends no hash key at all, never null.
struct ScreenRegistration {
  ScreenMode mode = ScreenMode::local;
  std::string tenant;
  std::string code;
  std::optional<std::string> producer_token_hash;
};
QUOREL_WIRE_RECORD(ScreenRegistration);

// The short form carries only the two codes.
struct ScreenCodeRotation {
  std::string old_code;
  std::string new_code;
  std::optional<std::string> old_producer_token;
  std::optional<std::string> new_producer_token_hash;
};
QUOREL_WIRE_RECORD(ScreenCodeRotation);

struct ProducerTokenField {
  std::optional<std::string> producer_token;
};
QUOREL_WIRE_RECORD(ProducerTokenField);

struct RelayUrls {
  std::string relay_url;
  std::string presence_url;
};
QUOREL_WIRE_RECORD(RelayUrls);

// ---- display-screen snapshots ------------------------------------------------------------------
// The payload each screen kind shows, written once per snapshot and never read back. Members are
// declared in the order the display app reads them; `config` is the screen's own settings object
// (keys sorted), or {} when its stored text is not JSON.

struct LiveFeedItem {
  std::string uuid;
  std::string direction;
  util::InstantText time;  // as stored
  std::string display_name;
  std::int32_t role = 0;
  std::optional<util::InstantText> first_entry_at;   // as stored; left out when absent
  std::optional<util::InstantText> planned_exit_at;  // as stored; left out when absent
  bool has_exempt_plan = false;
};
QUOREL_WIRE_RECORD(LiveFeedItem);

struct LiveFeedSnapshot {
  std::vector<LiveFeedItem> recent;
  nlohmann::json config = nlohmann::json::object();
};
QUOREL_WIRE_RECORD(LiveFeedSnapshot);

struct PendingRow {
  std::int64_t plan_id = 0;
  std::string person_uuid;
  std::string slot_start;
  std::string expected_person;
  std::int32_t role = 0;
  std::string status;
  std::int64_t minutes_until = 0;
  std::string direction;
  std::optional<util::StoredInstant> early_exit_at;  // as stored; null when absent
};
QUOREL_WIRE_RECORD(PendingRow);

struct PendingEligibleRow {
  std::int64_t plan_id = 0;
  std::string person_uuid;
  std::string direction;
  std::optional<std::string> evidence_activity_uuid;  // null when absent
};
QUOREL_WIRE_RECORD(PendingEligibleRow);

struct PendingSnapshot {
  std::chrono::year_month_day today;
  std::vector<PendingRow> rows;
  std::optional<std::vector<PendingEligibleRow>> eligible_rows;  // left out when absent
  nlohmann::json config = nlohmann::json::object();
};
QUOREL_WIRE_RECORD(PendingSnapshot);

struct StudentAttendanceRow {
  std::string uuid;
  std::string display_name;
  bool has_entry = false;
};
QUOREL_WIRE_RECORD(StudentAttendanceRow);

struct EducatorSession {
  std::vector<std::int64_t> lesson_ids;
  util::OffsetInstant start_at;
  util::OffsetInstant plan_end_at;
  util::OffsetInstant effective_end_at;
  std::vector<std::string> student_uuids;
  std::vector<std::string> student_names;
  std::vector<std::vector<util::OffsetInstant>> breaks;  // [start, end] pairs at +03:00
  std::string display_label;
  std::vector<std::string> next_lesson_notes;
  std::vector<StudentAttendanceRow> student_attendance;
  bool started = false;
  bool exempt = false;
  std::optional<std::string> kind_name;  // left out when absent
};
QUOREL_WIRE_RECORD(EducatorSession);

struct ActionMessage {
  std::string scenario;
  std::vector<std::string> lines;
};
QUOREL_WIRE_RECORD(ActionMessage);

struct RecentActivityRow {
  std::string uuid;
  std::string individual_uuid;
  std::string display_name;
  std::string direction;
  util::InstantText time;  // as stored
  std::optional<util::InstantText> first_entry_at;   // as stored; left out when absent
  std::optional<util::InstantText> planned_exit_at;  // as stored; left out when absent
  bool has_exempt_plan = false;
};
QUOREL_WIRE_RECORD(RecentActivityRow);

struct EducatorSessionSnapshot {
  std::chrono::year_month_day today;
  std::string educator_uuid;
  std::string educator_display;
  util::OffsetInstant server_time;  // at UTC
  std::string status;
  std::string status_message;
  std::optional<EducatorSession> active_session;  // null when absent
  ActionMessage action_message;
  std::vector<EducatorSession> sessions;
  std::vector<std::string> relevant_uuids;
  std::optional<util::OffsetInstant> educator_entry_at;  // at +03:00; null when absent
  std::optional<util::OffsetInstant> educator_exit_at;   // at +03:00; null when absent
  std::vector<RecentActivityRow> recent_activities;
  std::optional<std::string> error;  // null when absent
  nlohmann::json config = nlohmann::json::object();
};
QUOREL_WIRE_RECORD(EducatorSessionSnapshot);

struct DailyAttendanceActivity {
  util::InstantText time;  // as stored
  std::string direction;
};
QUOREL_WIRE_RECORD(DailyAttendanceActivity);

struct DailyAttendanceRow {
  std::string uuid;
  std::string display_name;
  std::int32_t role = 0;
  std::optional<util::StoredInstant> first_entry;        // as stored; null when absent
  std::optional<util::StoredInstant> last_exit;          // as stored; null when absent
  std::optional<util::InstantText> planned_first_entry;  // as stored; null when absent
  std::optional<util::InstantText> planned_last_exit;    // as stored; null when absent
  std::optional<util::InstantText> planned_exit_at;      // as stored; left out when absent
  bool in_plan = false;
  bool has_exempt_plan = false;
  std::vector<DailyAttendanceActivity> activities;
};
QUOREL_WIRE_RECORD(DailyAttendanceRow);

struct DailyAttendanceSnapshot {
  std::chrono::year_month_day today;
  std::vector<DailyAttendanceRow> rows;
  nlohmann::json config = nlohmann::json::object();
};
QUOREL_WIRE_RECORD(DailyAttendanceSnapshot);

struct PlanControlRow {
  std::string person_uuid;
  std::string display_name;
  std::int32_t role = 0;
  std::string state;
  util::OffsetInstant planned_start_at;
  util::OffsetInstant planned_end_at;
  std::optional<util::StoredInstant> first_entry_at;  // as stored; null when absent
  std::optional<util::StoredInstant> last_exit_at;    // as stored; null when absent
  std::optional<std::int64_t> minutes_early;  // left out when absent
  bool has_exempt_plan = false;
};
QUOREL_WIRE_RECORD(PlanControlRow);

struct PlanControlEvent {
  std::string activity_uuid;
  std::string person_uuid;
  std::string display_name;
  std::int32_t role = 0;
  util::StoredInstant time;  // as stored
  std::string kind;
  std::optional<std::string> direction;       // left out when absent
  std::optional<util::OffsetInstant> planned_end_at;  // null when absent
  std::optional<std::int64_t> minutes_early;  // left out when absent
};
QUOREL_WIRE_RECORD(PlanControlEvent);

struct NoPlanRow {
  std::string person_uuid;
  std::string display_name;
  std::int32_t role = 0;
  util::StoredInstant entry_at;        // as stored
  std::optional<util::StoredInstant> exit_at;  // as stored; null when absent
  std::int64_t activity_count = 0;
};
QUOREL_WIRE_RECORD(NoPlanRow);

struct PlanControlSnapshot {
  std::chrono::year_month_day today;
  util::OffsetInstant server_time;  // at UTC
  std::vector<PlanControlRow> rows;
  std::vector<PlanControlEvent> events;
  std::vector<NoPlanRow> no_plan_rows;
  nlohmann::json config = nlohmann::json::object();
};
QUOREL_WIRE_RECORD(PlanControlSnapshot);

struct ServiceTrackingRow {
  std::string uuid;
  std::string display_name;
  std::int64_t service_id = 0;
  std::string service_name;
  std::optional<std::string> service_color;  // null when absent
  std::optional<std::string> note;           // null when absent
  util::OffsetInstant at;  // at +03:00
  std::string status;
  std::optional<util::OffsetInstant> since;  // at +03:00; null when absent
  bool camera = false;
  bool past = false;
  std::string day;
};
QUOREL_WIRE_RECORD(ServiceTrackingRow);

struct ServiceTrackingService {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;  // null when absent
};
QUOREL_WIRE_RECORD(ServiceTrackingService);

struct ServiceTrackingSnapshot {
  std::chrono::year_month_day today;
  util::OffsetInstant now;  // at the local offset
  std::string lists;
  std::vector<ServiceTrackingRow> pickups;
  std::vector<ServiceTrackingRow> dropoffs;
  std::optional<util::OffsetInstant> next_pickup_at;   // at +03:00; null when absent
  std::optional<util::OffsetInstant> next_dropoff_at;  // at +03:00; null when absent
  std::optional<std::chrono::year_month_day> tomorrow;  // null when absent
  std::vector<ServiceTrackingService> services;
  nlohmann::json config = nlohmann::json::object();
};
QUOREL_WIRE_RECORD(ServiceTrackingSnapshot);

}  // namespace quorel::screens
