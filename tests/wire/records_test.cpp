#include "accounts/records.hpp"
#include "libs/bkds/records.hpp"
#include "client_runtime/config.hpp"
#include "cloud/records.hpp"
#include "commands/records.hpp"
#include "db/activity.hpp"
#include "desktop/update_records.hpp"
#include "mebbis/records.hpp"
#include "mobile/records.hpp"
#include "plan_import/records.hpp"
#include "screens/records.hpp"
#include "support/test_support.hpp"
#include "wire/json.hpp"
#include "zuv/records.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorel::wire;
using namespace quorel::accounts;
using namespace quorel::bkds;
using namespace quorel::cloud;
using namespace quorel::commands;
using namespace quorel::desktop;
using namespace quorel::mebbis;
using namespace quorel::mobile;
using namespace quorel::plan_import;
using namespace quorel::screens;
using namespace quorel::zuv;
using quorel::client_runtime::ClientConfig;
using quorel::client_runtime::FetchResult;

namespace {

template <class T>
std::string refusal(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? "ok" : r.error().text();
}

template <class... T>
struct Types {};

template <class... T>
void expect_wrong_shape_refused(Types<T...>, const std::vector<std::string>& names) {
  std::size_t i = 0;
  (
      [&] {
        const std::string& name = names[i++];
        EXPECT_EQ(refusal<T>("5"), "invalid type: integer `5`, expected struct " + name + " at line 1 column 1");
        EXPECT_EQ(refusal<T>("\"x\""), "invalid type: string \"x\", expected struct " + name + " at line 1 column 3");
        auto parsed = read_parsed<T>(nlohmann::json(true));
        ASSERT_FALSE(parsed) << name;
        EXPECT_EQ(parsed.error().text(), "invalid type: boolean `true`, expected struct " + name);
      }(),
      ...);
}

}  // namespace

TEST(WireRecords, EveryReadRecordRefusesAWrongShapeWithItsName) {
  expect_wrong_shape_refused(
      Types<LoginResponse, ZuvRefreshResponse, UserData, DrfPage, DailyActivityRow, BkdsRefreshResponse,
            GetDataResponse, RemRef, RegisterResp, Codes, MobileRegisterResp, LatestManifest, ZuvPerson,
            TenantCandidate, ClientConfig, FetchResult>{},
      {"LoginResponse", "RefreshResponse", "UserData", "DrfPage", "DailyActivityRow", "RefreshResponse",
       "GetDataResponse", "RemRef", "RegisterResp", "Codes", "MobileRegisterResp", "LatestManifest", "ZuvPerson",
       "TenantCandidate", "ClientConfig", "FetchResult"});
  EXPECT_EQ(refusal<TenantCheckResponse>("5"),
            "invalid type: integer `5`, expected internally tagged enum TenantCheckResponse at line 1 column 1");
}

TEST(WireRecords, RemoteReplies) {
  EXPECT_EQ(refusal<DrfPage>(R"({"count":3,"results":[]})"), "ok");
  EXPECT_EQ(refusal<DrfPage>(R"({"results":[]})"), "missing field `count` at line 1 column 14");
  auto row = read_text<DailyActivityRow>(R"({"individual_uuid":"u","first_entry":"2025-03-01T05:15:00Z","individual_type":null})");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->individual_full_name, "");
  EXPECT_EQ(row->session_count, 0);
  EXPECT_FALSE(row->individual_type);
  EXPECT_EQ(refusal<DailyActivityRow>(R"({"individual_uuid":"u","first_entry":"x","individual_full_name":null})"),
            "invalid type: null, expected a string at line 1 column 68");
  EXPECT_EQ(refusal<DailyActivityRow>(R"(["u",1,"n",null,"2025-03-01T05:15:00Z"])"), "ok");
  EXPECT_EQ(refusal<DailyActivityRow>(R"(["u",1,"n",null])"),
            "invalid length 4, expected struct DailyActivityRow with 7 elements at line 1 column 16");
  BkdsRowTimes times;
  std::string error;
  ASSERT_TRUE(bkds_row_times(*row, times, error)) << error;
  EXPECT_EQ(times.first_entry_local, "2025-03-01T08:15:00+03:00");
  row->first_entry = "2025-03-01 08:15:00";
  row->last_exit = "";
  EXPECT_FALSE(bkds_row_times(*row, times, error));
  EXPECT_EQ(error.rfind("first_entry '2025-03-01 08:15:00': ", 0), 0u) << error;
  row->first_entry = "2025-03-01 08:15:00.5+03:00";
  ASSERT_TRUE(bkds_row_times(*row, times, error));
  EXPECT_EQ(times.first_entry_local, "2025-03-01T08:15:00.500+03:00");
  EXPECT_FALSE(times.last_exit_local);

  // The uuid and the name are kept in place or on the heap alike, escapes decoded, and written
  // back as they came.
  const std::string long_uuid = "3f2a9c1e-7b4d-4e8a-9c1f-100000000000-and-more-than-forty-bytes";
  const std::string page_text = R"({"count":2,"results":[{"individual_uuid":"3f2a9c1e-7b4d-4e8a-9c1f-100000000000",)"
                                R"("individual_type":1,"individual_full_name":"Öğrenci Adı Soyadı 1",)"
                                R"("individual_identity_number":"12*****1001","first_entry":"2025-03-01T08:15:00+03:00",)"
                                R"("last_exit":null,"session_count":1},{"individual_uuid":")" +
                                long_uuid +
                                R"(","individual_type":null,"individual_full_name":"Ali \"Veli\" Ç",)"
                                R"("individual_identity_number":null,"first_entry":"x","last_exit":"","session_count":0}]})";
  auto page = read_text<DrfPage>(page_text);
  ASSERT_TRUE(page) << page.error().detail();
  ASSERT_EQ(page->results.size(), 2u);
  EXPECT_EQ(page->results[0].individual_uuid, "3f2a9c1e-7b4d-4e8a-9c1f-100000000000");
  EXPECT_EQ(page->results[0].individual_full_name, "Öğrenci Adı Soyadı 1");
  EXPECT_EQ(page->results[1].individual_uuid, long_uuid);
  EXPECT_EQ(page->results[1].individual_full_name, "Ali \"Veli\" Ç");
  EXPECT_EQ(write(*page), page_text);
  EXPECT_EQ(refusal<DailyActivityRow>(R"({"individual_uuid":7,"first_entry":"x"})"),
            "invalid type: integer `7`, expected a string at line 1 column 20");
  EXPECT_EQ(refusal<DailyActivityRow>(R"({"individual_uuid":"a\qb","first_entry":"x"})"),
            "invalid escape at line 1 column 23");

  auto login = read_text<LoginResponse>(R"({"access":"a","refresh":"r","user":{"id":1}})");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->refresh, "r");
  EXPECT_EQ(refusal<LoginResponse>(R"({"access":"a"})"), "missing field `refresh` at line 1 column 14");
  EXPECT_EQ(refusal<LoginResponse>(R"({"access":"a","refresh":"r"} {})"), "trailing characters at line 1 column 30");
  EXPECT_EQ(write(ZuvLoginRequest{"u", "p\"w"}), R"({"username":"u","password":"p\"w"})");
  EXPECT_EQ(write(ZuvRefreshRequest{"t"}), R"({"refresh":"t"})");
  auto bkds = read_text<BkdsRefreshResponse>(R"(["a"])");
  ASSERT_TRUE(bkds);
  EXPECT_FALSE(bkds->refresh);
  auto user = read_text<UserData>(R"({"id":7,"username":"u","rem_name":"  Okul  "})");
  ASSERT_TRUE(user);
  EXPECT_EQ(*user->rem_name, "  Okul  ");
  EXPECT_EQ(refusal<Codes>("[]"), "ok");
  EXPECT_EQ(refusal<RegisterResp>(R"({"code":"X"})"), "ok");
  EXPECT_EQ(refusal<MobileRegisterResp>(R"({"code":"c","access_code":"a","producer_jwt":"j","relay_url":"r"})"),
            "missing field `presence_url` at line 1 column 65");
  EXPECT_EQ(refusal<ZuvPerson>(R"(["u","m",null,null,null])"),
            "invalid length 5, expected struct ZuvPerson with 6 elements at line 1 column 24");
}

TEST(WireRecords, HubPersonListsAreGenericValues) {
  MatchPersons persons;
  persons.teachers.push_back(ZuvPerson{"u1", "A** B**", std::nullopt, "Ali Bal", std::nullopt, 2});
  EXPECT_EQ(write_match_persons(persons),
            R"({"students":[],"teachers":[{"existing_plain_name":"Ali Bal","existing_plain_tc":null,"individual_type":2,"masked_name":"A** B**","masked_tc":null,"uuid":"u1"}]})");
  auto back = read_match_persons(write_match_persons(persons));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->teachers.at(0).existing_plain_name, "Ali Bal");
  EXPECT_FALSE(read_match_persons(R"({"teachers":[],"students":{}})"));
  EXPECT_FALSE(read_match_persons(R"({"teachers":[]})"));
  EXPECT_FALSE(read_match_persons(R"({"teachers":[{"uuid":"u"}],"students":[]})"));
}

TEST(WireRecords, MandatoryUpdate) {
  EXPECT_TRUE(update_is_mandatory("1.5.0", std::string("v1.5.1")));
  EXPECT_FALSE(update_is_mandatory("1.5.0", std::string("1.5.0")));
  EXPECT_FALSE(update_is_mandatory("1.5.0", std::string("latest")));
  EXPECT_FALSE(update_is_mandatory("1.5.0", std::nullopt));
  EXPECT_TRUE(update_is_mandatory("1.5.0-beta.1", std::string("1.5.0")));
  EXPECT_TRUE(update_is_mandatory("1.5.0-alpha", std::string("1.5.0-alpha.1")));
  EXPECT_FALSE(update_is_mandatory("1.10.0", std::string("1.9.9")));
}

TEST(WireRecords, TenantCheckReply) {
  auto kind = [](std::string_view text) -> std::string {
    auto r = read_text<TenantCheckResponse>(text);
    if (!r) return r.error().message;
    return std::to_string(r->kind.index());
  };
  EXPECT_EQ(kind(R"({"status":"no_match","kurum_adi":"x"})"), "0");
  auto single = read_text<TenantCheckResponse>(R"({"kurum_adi":"A","mernis_kodu":"1","status":"single"})");
  ASSERT_TRUE(single);
  EXPECT_EQ(std::get<Single>(single->kind).mernis_kodu, "1");
  EXPECT_EQ(kind(R"({"status":"ambiguous","candidates":[]})"), "3");
  EXPECT_EQ(kind(R"({"status":"single","kurum_adi":"A"})"), "missing field `mernis_kodu`");
  EXPECT_EQ(kind(R"({"status":"Single"})"),
            "unknown variant `Single`, expected one of `no_match`, `single`, `kurum_kodu_match`, `ambiguous`");
  EXPECT_EQ(kind(R"({"kurum_adi":"A"})"), "missing field `status`");
  EXPECT_EQ(kind(R"({"status":"single","status":"single"})"), "duplicate field `status`");
  EXPECT_EQ(kind(R"({"status":"ambiguous","candidates":[{"kurum_adi":"A","mernis_kodu":"1"}]})"), "missing field `adres`");
  EXPECT_EQ(kind(R"(["kurum_kodu_match","A","1"])"), "2");
  EXPECT_EQ(kind(R"(["kurum_kodu_match","A"])"),
            "invalid length 1, expected struct variant TenantCheckResponse::KurumKoduMatch with 2 elements");
  EXPECT_EQ(tenant_picker_required({{"A", "1", ""}, {"B", "2", ""}}),
            R"(tenant_picker_required:[{"kurum_adi":"A","mernis_kodu":"1","adres":""},{"kurum_adi":"B","mernis_kodu":"2","adres":""}])");
  EXPECT_EQ(write(*single), R"({"status":"single","kurum_adi":"A","mernis_kodu":"1"})");
}

TEST(WireRecords, SettingsResultsGolden) {
  TenantConfig t;
  t.tenant = "okul";
  t.desktop_port = 8080;
  t.relay_url = "wss://r";
  t.working_hours_start = "08:00";
  t.working_hours_end = "18:00";
  t.working_weekdays = 127;
  t.grid_minutes = 60;
  t.student_min_break_minutes = 10;
  t.late_start_enabled = true;
  EXPECT_EQ(write(t),
            R"({"tenant":"okul","desktop_port":8080,"preferred_subnet":null,"presence_url":null,"relay_url":"wss://r",)"
            R"("working_hours_start":"08:00","working_hours_end":"18:00","working_weekdays":127,"grid_minutes":60,)"
            R"("educator_min_break_minutes":0,"student_min_break_minutes":10,"late_start_enabled":true,)"
            R"("late_start_max_minutes":0,"early_finish_enabled":false,"early_finish_max_minutes":0,)"
            R"("early_finish_ignore_educator_exit":false,"early_start_enabled":false,"early_start_max_minutes":0,)"
            R"("contact_phone_enabled":false})");
  EXPECT_EQ(write(StartupState{StartupStatus::needs_local_user}), R"({"status":"needs_local_user"})");
  EXPECT_EQ(write(LocalUserSession{}), R"({"id":null,"username":null,"remembered_username":null})");
  EXPECT_EQ(write(std::optional<StoredCredentialsMeta>{}), "null");
  EXPECT_EQ(write(ProviderCredentialsMeta{"http://x", "u"}), R"({"server_url":"http://x","username":"u"})");
  EXPECT_EQ(write(MobileUserView{3, "m", "M", std::nullopt, std::nullopt, true, "all", "plain"}),
            R"({"id":3,"username":"m","display_name":"M","role":null,"scoped_educator_uuid":null,"can_start_early":true,"flow_scope":"all","name_display":"plain"})");
  EXPECT_EQ(write(RecoveryGrant{"g", {{1, "a", "A"}}}), R"({"grant":"g","users":[{"id":1,"username":"a","display_name":"A"}]})");
  EXPECT_EQ(write(VerifyZuvDataResult{7, 10, 2, 2, 1}), R"({"days":7,"scanned":10,"missing":2,"inserted":2,"pages":1})");
  EarlyStartEligibility e{45, "09:10", true, false, "09:30", "not_upcoming", 1, 2};
  EXPECT_EQ(to_generic(e).dump(),
            R"({"duration_minutes":45,"earliest_start":"09:10","educator_ready":true,"eligible":false,"planned_start":"09:30","reason":"not_upcoming","students_ready":1,"students_total":2})");
}

TEST(WireRecords, ZuvErrorTexts) {
  EXPECT_EQ(to_string(ZuvError{ZuvError::BadStatus{502, "Bad Gateway"}}), "bad status 502: Bad Gateway");
  EXPECT_EQ(to_string(ZuvError{ZuvError::BadStatus{500, ""}}), "bad status 500: ");
  EXPECT_EQ(to_string(ZuvError{ZuvError::Auth{ZuvAuthError{ZuvAuthError::InvalidRefreshToken{}}}}), "auth: invalid refresh token");
  EXPECT_EQ(to_string(ZuvError{ZuvError::Auth{ZuvAuthError{ZuvAuthError::Http{quorel::net::HttpError{quorel::net::HttpErrorKind::timeout, "timeout"}}}}}), "auth: http: timeout");
  EXPECT_EQ(to_string(ZuvError{ZuvError::NotAuthenticated{}}), "not authenticated");
  EXPECT_EQ(to_string(ZuvAuthError{ZuvAuthError::Server{"status 201"}}), "server error: status 201");
}

TEST(WireRecords, ActivityPayloadUnchanged) {
  quorel::db::Activity a;
  a.uuid = "a";
  a.individual_uuid = "p";
  a.activity_type = quorel::db::ActivityType::exit;
  a.activity_time = "2025-03-01T08:00:00+03:00";
  a.manual_match_similarity_score = 0.5;
  EXPECT_EQ(quorel::db::to_json(a).dump(),
            R"({"uuid":"a","individual_uuid":"p","activity_type":"exit","activity_time":"2025-03-01T08:00:00+03:00",)"
            R"("is_matched_manually":false,"manuel_match_time":null,"manual_match_similarity_score":0.5,"roi_url":null,)"
            R"("created_at":"","updated_at":"","local_inserted_at":null})");
}
