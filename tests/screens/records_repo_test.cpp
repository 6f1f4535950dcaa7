#include "screens/fixture.hpp"

#include "cloud/signed_request.hpp"
#include "screens/codes.hpp"
#include "screens/records.hpp"
#include "screens/repo.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace quorel::test {
namespace {

using namespace quorel::screens;

TEST(ScreenRecords, WrittenFormsKeepKeyOrderAndLeaveAbsentHashesOut) {
  ScreenDetail d;
  d.id = 4;
  d.name = "Hol";
  d.kind = ScreenKind::service_tracking;
  d.mode = ScreenMode::server;
  d.access_code = "ABCDEFGH";
  d.config_json = R"({"a":1})";
  EXPECT_EQ(wire::write(d),
            R"({"id":4,"name":"Hol","kind":"service_tracking","mode":"server","access_code":"ABCDEFGH",)"
            R"("password":"","relay_url":null,"role_filter":"all","name_display":"masked","enabled":false,)"
            R"("config_json":"{\"a\":1}"})");

  EXPECT_EQ(wire::write(ScreenRegistration{ScreenMode::local, "t", "C", std::nullopt}),
            R"({"mode":"local","tenant":"t","code":"C"})");
  EXPECT_EQ(wire::write(ScreenRegistration{ScreenMode::server, "t", "C", "h"}),
            R"({"mode":"server","tenant":"t","code":"C","producer_token_hash":"h"})");
  EXPECT_EQ(wire::write(ScreenCodeRotation{"A", "B", std::nullopt, std::nullopt}), R"({"old_code":"A","new_code":"B"})");
  EXPECT_EQ(wire::write(ScreenCodeRotation{"A", "B", "tok", "h"}),
            R"({"old_code":"A","new_code":"B","old_producer_token":"tok","new_producer_token_hash":"h"})");
  EXPECT_EQ(wire::write(ProducerTokenField{}), "{}");
  EXPECT_EQ(wire::write(ProducerTokenField{"tok"}), R"({"producer_token":"tok"})");
  EXPECT_EQ(wire::write(ScreenRuntimeStatus{3, 2, true, std::nullopt}),
            R"({"id":3,"connected_peers":2,"online":true,"last_error":null})");
}

TEST(ScreenRecords, InputAndReplyReading) {
  auto base = [](std::string relay) {
    return R"({"name":"a","kind":"pending","mode":"local","password":"p",)" + relay +
           R"("role_filter":"all","name_display":"plain","enabled":true,"config_json":"{}"})";
  };
  auto absent = wire::read_text<ScreenInput>(base(""));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->relay_url);
  auto null = wire::read_text<ScreenInput>(base(R"("relay_url":null,)"));
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->relay_url);
  EXPECT_FALSE(wire::read_text<ScreenInput>(
      R"({"name":"a","kind":"pending","mode":"local","password":"p","role_filter":"all","name_display":"plain","config_json":"{}"})"));
  EXPECT_FALSE(wire::read_text<ScreenInput>(base("").replace(base("").find("pending"), 7, "Pending")));

  auto only_code = wire::read_text<RegisterResp>(R"({"code":"X","other":1,"relay_url":null})");
  ASSERT_TRUE(only_code);
  EXPECT_FALSE(only_code->relay_url);
  EXPECT_FALSE(only_code->producer_jwt);
  EXPECT_FALSE(wire::read_text<RegisterResp>("{}"));
  EXPECT_FALSE(wire::read_text<RegisterResp>("<html>"));
}

TEST(ScreenRecords, StrictAndLenientDecoding) {
  EXPECT_EQ(parse_screen_kind("Pending").error().to_string(), "invalid kind value: Pending");
  EXPECT_EQ(parse_screen_mode("LOCAL").error().to_string(), "invalid kind value: LOCAL");
  EXPECT_EQ(parse_screen_kind("").error().to_string(), "invalid kind value: ");
  EXPECT_EQ(*parse_screen_kind("service_tracking"), ScreenKind::service_tracking);
  EXPECT_EQ(parse_screen_kind_lenient("Pending"), ScreenKind::live_feed);
  EXPECT_EQ(parse_screen_mode_lenient("LOCAL"), ScreenMode::local);
  EXPECT_EQ(parse_screen_role_filter("Student"), RoleFilter::all);
  EXPECT_EQ(parse_screen_role_filter("educator"), RoleFilter::educator);
  EXPECT_EQ(parse_name_display("PLAIN"), NameDisplay::masked);
  EXPECT_EQ(parse_name_display("plain"), NameDisplay::plain);
}

TEST(ScreenRecords, SignedBodiesMatchIndependentVectors) {
  // Reference values computed with Python's hmac and hashlib over the same bytes.
  const std::string tenant = cloud::encode_tenant("kurum ç/1");
  EXPECT_EQ(tenant, "kurum%20%C3%A7%2F1");
  auto body = wire::write(ScreenRegistration{ScreenMode::local, "kurum ç/1", "ABCDEFGH", std::nullopt});
  EXPECT_EQ(cloud::sign_worker_request(kScreenServiceKey, "POST", "/screens/register", tenant,
                                       "2026-12-17T09:00:00+00:00", body),
            "16210fe00866b723d67b97957f39d7cb9229e0511f11dab7bd50e061e6c3eb06");
  EXPECT_EQ(cloud::sign_worker_request(kScreenServiceKey, "DELETE", "/screens/ABCDEFGH", tenant,
                                       "2026-12-17T09:00:00+00:00", wire::write(ProducerTokenField{})),
            "6992b3e7dfcbc9ca21e06dd8e86c6ff22a9cfaff9dd012f1290214cdbe76da8d");
}

TEST(ScreenCodes, AlphabetTokensAndSpread) {
  const std::regex code_form("^[A-HJ-NP-Z2-9]{8}$");
  std::map<char, int> first_position;
  for (int i = 0; i < 3200; ++i) {
    auto c = access_code_generate();
    ASSERT_TRUE(std::regex_match(c, code_form)) << c;
    ++first_position[c[0]];
  }
  // 32 characters, about 100 each at one position: none may be missing or dominate.
  EXPECT_EQ(first_position.size(), 32u);
  for (auto& [ch, n] : first_position) EXPECT_TRUE(n > 40 && n < 180) << ch << " " << n;
  auto token = random_hex_token();
  EXPECT_TRUE(std::regex_match(token, std::regex("^[0-9a-f]{32}$"))) << token;
  EXPECT_TRUE(std::regex_match(sha256_hex(token), std::regex("^[0-9a-f]{64}$")));
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class ScreenRepo : public ScreenDb {};

TEST_F(ScreenRepo, StrictReadsFailWhereTheListShowsTheFallback) {
  auto bad_kind = raw_screen("AAAAAAAA", "pending");
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE screens SET kind = 'Pending' WHERE id = ?1", bad_kind);
  auto bad_mode = raw_screen("BBBBBBBB");
  exec("UPDATE screens SET mode = 'LOCAL', role_filter = 'Student', name_display = 'PLAIN', enabled = 2 WHERE id = ?1",
       bad_mode);

  EXPECT_EQ(get_screen_row(pool(), bad_kind).error().to_string(), "invalid kind value: Pending");
  EXPECT_EQ(fetch_screen_detail(pool(), kScreenMasterKey, bad_mode).error().to_string(), "invalid kind value: LOCAL");
  EXPECT_EQ(get_screen_row(pool(), 999).error().to_string(), "not found");
  EXPECT_EQ(fetch_screen_detail(pool(), kScreenMasterKey, 999).error().to_string(), "not found");

  auto list = list_screens(pool());
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].kind, ScreenKind::live_feed);
  EXPECT_EQ((*list)[1].mode, ScreenMode::local);
  EXPECT_EQ((*list)[1].role_filter, RoleFilter::all);
  EXPECT_EQ((*list)[1].name_display, NameDisplay::masked);
  EXPECT_TRUE((*list)[1].enabled);
  // enabled = 2 reads as on, yet only exactly 1 starts a producer.
  EXPECT_EQ(*list_enabled_screen_ids(pool()), std::vector<std::int64_t>{bad_kind});
  EXPECT_EQ(*find_screen_id_by_access_code(pool(), "aaaaaaaa"), std::nullopt);
  EXPECT_EQ(*find_screen_id_by_access_code(pool(), "AAAAAAAA"), bad_kind);
}

TEST_F(ScreenRepo, DetailNeedsAnOpenablePasswordAndNeverCarriesIt) {
  auto id = raw_screen("CCCCCCCC");
  auto ok = fetch_screen_detail(pool(), kScreenMasterKey, id);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->password, "");

  config::Key32 other{};
  other.fill(1);
  auto wrong = fetch_screen_detail(pool(), other, id);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().to_string().starts_with("aes-gcm failed: ")) << wrong.error().to_string();

  exec("UPDATE screens SET password_nonce = zeroblob(11) WHERE id = ?1", id);
  EXPECT_EQ(fetch_screen_detail(pool(), kScreenMasterKey, id).error().to_string(), "invalid key length");
  EXPECT_TRUE(get_screen_row(pool(), id));
}

TEST_F(ScreenRepo, InsertRetriesOnlyTakenCodes) {
  raw_screen("TAKEN222");
  db::NewScreenRow row{"n", "live_feed", "local", std::nullopt, std::nullopt, {1, 2}, db::Blob(12, 0),
                       db::Blob(16, 0), "all", "masked", true, "{}"};
  {
    auto c = conn();
    auto id = insert_screen_row(*c, row, scripted_codes({"TAKEN222", "TAKEN222", "TAKEN222", "TAKEN222", "FREE2222"}));
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(*find_screen_id_by_access_code(pool(), "FREE2222"), *id);
  }
  {
    auto c = conn();
    auto calls = std::make_shared<int>(0);
    auto id = insert_screen_row(*c, row, [calls] {
      ++*calls;
      return std::string("TAKEN222");
    });
    EXPECT_EQ(id.error().to_string(), "collision exhausted");
    EXPECT_EQ(*calls, 5);
  }
  EXPECT_EQ(count_screens(), 2);
  // Another constraint fails at once.
  auto bad = row;
  bad.kind = "nope";
  auto c = conn();
  auto calls = std::make_shared<int>(0);
  auto refused = insert_screen_row(*c, bad, [calls] {
    ++*calls;
    return access_code_generate();
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ScreenError::Kind::database);
  EXPECT_EQ(*calls, 1);
}

}  // namespace
}  // namespace quorel::test
