#include "screens/fixture.hpp"

#include "screens/repo.hpp"
#include "screens/worker_client.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorel::test {
namespace {

using namespace quorel::screens;

class ScreenService : public ScreenDb {
 protected:
  db::Blob column(const char* name, std::int64_t id) {
    auto c = conn();
    return value_or_fail(c->query_value<db::Blob>(std::string("SELECT ") + name + " FROM screens WHERE id = ?1", id))
        .value_or(db::Blob{});
  }
  std::optional<std::string> text(const char* name, std::int64_t id) {
    auto c = conn();
    return value_or_fail(c->query_value<std::optional<std::string>>(
                             std::string("SELECT ") + name + " FROM screens WHERE id = ?1", id))
        .value_or(std::nullopt);
  }
};

TEST_F(ScreenService, CreateRegistersSignedAndStoresTheReply) {
  auto server = input("  Sunucu ekranı \t", ScreenMode::server);
  auto made = create_screen(ctx(), server);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->detail.name, "Sunucu ekranı");
  EXPECT_EQ(made->detail.password, "");
  EXPECT_EQ(made->detail.relay_url, "wss://relay.new/ws");
  EXPECT_EQ(made->presence_url, "wss://presence.new/ws");
  auto id = made->detail.id;
  EXPECT_EQ(text("producer_jwt", id), "jwt-" + made->detail.access_code);

  auto got = worker.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].signature_ok);
  EXPECT_EQ(got[0].path, "/screens/register");
  EXPECT_EQ(got[0].x_tenant, "kurum%20%C3%A7%2F1");
  auto body = nlohmann::ordered_json::parse(got[0].body);
  EXPECT_EQ(body["tenant"], "kurum ç/1");
  EXPECT_EQ(body["producer_token_hash"], sha256_hex(*text("producer_token", id)));

  auto settings = accounts::load_app_settings(pool());
  EXPECT_EQ(settings->relay_url, "wss://relay.new/ws");
  EXPECT_EQ(settings->presence_url, "wss://presence.new/ws");

  // A local screen has no token and no hash key.
  worker.script({fakes::FakeResponse::json(R"({"code":"x"})", 200)});
  auto local = create_screen(ctx(), input("Yerel"));
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(text("producer_token", local->detail.id), std::nullopt);
  EXPECT_EQ(worker.received().back().body.find("producer_token_hash"), std::string::npos);
  // A reply with only the code changes neither the row's jwt nor the settings' addresses.
  EXPECT_EQ(text("producer_jwt", local->detail.id), std::nullopt);
  EXPECT_FALSE(local->relay_url);
}

TEST_F(ScreenService, FailedRegistrationLeavesNoRow) {
  struct Case {
    fakes::FakeResponse answer;
    std::string error;
  };
  std::vector<Case> cases{
      {fakes::FakeResponse::json("{}", 409), "worker_register_failed: conflict (409)"},
      {fakes::FakeResponse::json("{}", 429), "worker_register_failed: rate limited (429)"},
      {fakes::FakeResponse{500, {}, "<html>\x01oops</html>"}, "worker_register_failed: server: status 500: <html>\xEF\xBF\xBDoops</html>"},
      {fakes::FakeResponse{204, {}, ""}, "worker_register_failed: server: status 204: "},
      {fakes::FakeResponse::json("{}", 200), "worker_register_failed: response parse: "},
  };
  for (auto& c : cases) {
    worker.script({c.answer});
    auto made = create_screen(ctx(), input());
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with(c.error)) << made.error();
    EXPECT_EQ(count_screens(), 0);
  }
  // A long body is cut to 512 bytes, marked as cut; control characters never reach the text.
  worker.script({fakes::FakeResponse{500, {}, "a\nb" + std::string(2000, 'x')}});
  auto long_body = create_screen(ctx(), input());
  EXPECT_EQ(long_body.error(),
            "worker_register_failed: server: status 500: a\uFFFDb" + std::string(507, 'x') + "\u2026");
}

TEST_F(ScreenService, NothingIsWrittenOrSentWithoutKeyTenantOrValidInput) {
  auto no_key = ctx();
  no_key.signing_key = std::unexpected(std::string("QUOREL_SERVICE_KEY missing"));
  auto made = create_screen(no_key, input());
  EXPECT_EQ(made.error(), "worker_register_failed: worker signing key unavailable: QUOREL_SERVICE_KEY missing");

  auto plain_http = ctx();
  plain_http.worker_url = "http://worker.example.test";
  EXPECT_TRUE(create_screen(plain_http, input()).error().starts_with("worker_register_failed: http: worker address"));

  auto blank = input(" \u00a0 ");
  blank.password = "";
  EXPECT_EQ(create_screen(ctx(), blank).error(), "name_empty");
  auto no_pw = input();
  no_pw.password = "";
  EXPECT_EQ(create_screen(ctx(), no_pw).error(), "password_empty");

  auto tracking = input();
  tracking.kind = ScreenKind::service_tracking;
  tracking.config_json = "not json";
  EXPECT_EQ(create_screen(ctx(), tracking).error(), "service_ids_missing");
  ASSERT_TRUE(accounts::set_tenant(pool(), ""));
  // The configuration is judged before the tenant.
  EXPECT_EQ(create_screen(ctx(), tracking).error(), "service_ids_missing");
  EXPECT_EQ(create_screen(ctx(), input()).error(), "tenant_required");

  EXPECT_EQ(count_screens(), 0);
  EXPECT_EQ(worker.count(), 0u);
}

TEST_F(ScreenService, ConfigurationChecks) {
  exec("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES ('edu', 'E', 2, 'zuv')");
  exec("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES ('stu', 'S', 1, 'zuv')");
  exec("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES ('loc', 'L', 2, 'local')");
  exec("INSERT INTO individuals (uuid, full_name, individual_type, source, merged_into_uuid) VALUES ('old', 'O', 2, 'zuv', 'edu')");
  exec("INSERT INTO services (id, name) VALUES (3, 'Servis')");
  struct Case {
    ScreenKind kind;
    std::string config;
    std::string code;  // "" passes
  };
  auto S = ScreenKind::educator_session_tracking;
  auto T = ScreenKind::service_tracking;
  std::vector<Case> cases{
      {ScreenKind::live_feed, "not json", ""},
      {S, "{}", "educator_uuid_missing"},
      {S, R"({"educator_uuid":" "})", "educator_not_found"},
      {S, R"({"educator_uuid":"edu","exit_extra_min":11,"sound_tone":"x"})", "exit_extra_min_out_of_range"},
      {S, R"({"educator_uuid":"edu","exit_extra_min":-1})", "exit_extra_min_out_of_range"},
      {S, R"({"educator_uuid":"edu","exit_extra_min":10.5,"flash_duration_s":"99"})", ""},
      {S, R"({"educator_uuid":"edu","flash_duration_s":31})", "flash_duration_s_out_of_range"},
      {S, R"({"educator_uuid":"edu","sound_volume":101})", "sound_volume_out_of_range"},
      {S, R"({"educator_uuid":"edu","sound_tone":"Tone1"})", "sound_tone_invalid"},
      {S, R"({"educator_uuid":"edu","sound_tone":3})", ""},
      {S, R"({"educator_uuid":"old"})", "educator_not_found"},
      {S, R"({"educator_uuid":"stu"})", "educator_role_invalid"},
      {S, R"({"educator_uuid":"loc"})", "educator_camera_unlinked"},
      {T, R"({"service_ids":[3],"pickup_lead_min":720})", ""},
      {T, R"({"service_ids":[3],"pickup_lead_min":721})", "invalid_config"},
      {T, R"({"service_ids":[3],"done_keep_min":30.0})", "invalid_config"},
      {T, R"({"service_ids":[3],"missing_keep_min":null})", "invalid_config"},
      {T, R"({"service_ids":[3],"lists":"Both"})", "invalid_config"},
      {T, R"({"service_ids":[3],"group_by":"hour","lists":"both"})", ""},
      {T, R"({"service_ids":[3],"tomorrow_from":"7:5"})", ""},
      {T, R"({"service_ids":[3],"tomorrow_until":"07:05:00"})", "invalid_config"},
      {T, R"({"service_ids":[3],"tomorrow_until":"24:00"})", "invalid_config"},
      {T, R"({"service_ids":[999,"3",4.5]})", "service_ids_missing"},
      {T, R"({"service_ids":[999,3]})", ""},
      {T, R"({"lists":"both"})", "service_ids_missing"},
  };
  for (const auto& c : cases) {
    ScreenInput in = input();
    in.kind = c.kind;
    in.config_json = c.config;
    auto conn_ = conn();
    auto r = validate_screen_config(in, *conn_);
    EXPECT_EQ(r ? std::string() : r.error(), c.code) << c.config;
  }
}

TEST_F(ScreenService, UpdateKeepsOrResealsThePassword) {
  auto made = create_screen(ctx(), input());
  ASSERT_TRUE(made) << made.error();
  auto id = made->detail.id;
  auto enc = column("password_enc", id);
  auto salt = column("kdf_salt", id);

  auto same = input("Yeni ad");
  same.relay_url = std::nullopt;
  auto kept = update_screen(ctx(), id, same);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(column("password_enc", id), enc);
  EXPECT_EQ(column("kdf_salt", id), salt);
  EXPECT_EQ(text("relay_url", id), std::nullopt);
  EXPECT_EQ(kept->before["enabled"], 1);
  EXPECT_EQ(kept->after, (nlohmann::json{{"name", "Yeni ad"}, {"kind", "live_feed"}, {"mode", "local"}}));

  auto empty = input("Yeni ad");
  empty.password = "";
  ASSERT_TRUE(update_screen(ctx(), id, empty));
  EXPECT_EQ(column("password_enc", id), enc);

  auto changed = input("Yeni ad");
  changed.password = "başka";
  ASSERT_TRUE(update_screen(ctx(), id, changed));
  EXPECT_NE(column("kdf_salt", id), salt);
  auto row = get_screen_row(pool(), id);
  EXPECT_EQ(*open_screen_password(kScreenMasterKey, row->password_enc, row->password_nonce), "başka");

  EXPECT_EQ(update_screen(ctx(), 999, same).error(), "not found");
  exec("UPDATE screens SET password_nonce = zeroblob(11) WHERE id = ?1", id);
  EXPECT_EQ(update_screen(ctx(), id, changed).error(), "invalid key length");
  // The password setter repairs it.
  ASSERT_TRUE(set_screen_password(ctx(), id, " "));
  EXPECT_TRUE(update_screen(ctx(), id, changed));
  EXPECT_EQ(set_screen_password(ctx(), id, "").error(), "password_empty");
  EXPECT_EQ(set_screen_password(ctx(), 999, "x").error(), "not found");
}

TEST_F(ScreenService, UpdateWaitsForAnotherWriter) {
  auto made = create_screen(ctx(), input());
  ASSERT_TRUE(made) << made.error();
  auto id = made->detail.id;
  auto other = db::Connection::open(pool().options());
  ASSERT_TRUE(other) << other.error();
  auto tx = db::Transaction::immediate(*other);
  ASSERT_TRUE(tx);
  std::expected<UpdatedScreen, std::string> result = std::unexpected(std::string("not run"));
  std::thread writer([&] { result = update_screen(ctx(), id, input("Sonra")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Still waiting for the write lock: nothing of the update is visible yet.
  auto seen = other->query_value<std::string>("SELECT name FROM screens WHERE id = ?1", id);
  ASSERT_TRUE(seen);
  EXPECT_EQ(**seen, "Giriş ekranı");
  ASSERT_TRUE(tx->rollback());
  writer.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(text("name", id), "Sonra");
}

TEST_F(ScreenService, RotationSendsTheRightFormAndSurvivesWorkerFailures) {
  auto server = create_screen(ctx(), input("S", ScreenMode::server));
  ASSERT_TRUE(server) << server.error();
  auto id = server->detail.id;
  auto old_code = server->detail.access_code;
  auto old_token = *text("producer_token", id);

  auto rotated = regenerate_access_code(ctx(), id);
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_NE(rotated->access_code, old_code);
  auto body = nlohmann::ordered_json::parse(worker.received().back().body);
  EXPECT_EQ(body["old_code"], old_code);
  EXPECT_EQ(body["old_producer_token"], old_token);
  EXPECT_EQ(body["new_producer_token_hash"], sha256_hex(*text("producer_token", id)));
  EXPECT_EQ(text("producer_jwt", id), "jwt-" + rotated->access_code);

  auto local = create_screen(ctx(), input("L"));
  ASSERT_TRUE(local);
  LogCapture logs("warn");
  worker.script({fakes::FakeResponse::json("{}", 409)});
  auto warned = regenerate_access_code(ctx(), local->detail.id);
  ASSERT_TRUE(warned) << warned.error();
  EXPECT_EQ(nlohmann::ordered_json::parse(worker.received().back().body).size(), 2u);
  EXPECT_EQ(text("producer_jwt", local->detail.id), std::nullopt);
  EXPECT_EQ(text("producer_token", local->detail.id), std::nullopt);
  EXPECT_EQ(logs.count("worker rotate failed for screen " + std::to_string(local->detail.id) + ": conflict (409)"), 1u);

  auto sent = worker.count();
  EXPECT_EQ(regenerate_access_code(ctx(), 999).error(), "not found");
  EXPECT_EQ(worker.count(), sent);
}

TEST_F(ScreenService, RotationRetriesTakenCodesWithOneToken) {
  auto a = create_screen(ctx(), input("A", ScreenMode::server));
  auto b = create_screen(ctx(), input("B"));
  ASSERT_TRUE(a && b);
  auto c = ctx();
  c.next_code = scripted_codes({b->detail.access_code, "NEWC2345"});
  auto rotated = regenerate_access_code(c, a->detail.id);
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_EQ(rotated->access_code, "NEWC2345");

  auto before = get_screen_row(pool(), a->detail.id);
  c.next_code = [code = b->detail.access_code] { return code; };
  EXPECT_EQ(regenerate_access_code(c, a->detail.id).error(), "collision exhausted");
  auto after = get_screen_row(pool(), a->detail.id);
  EXPECT_EQ(after->access_code, before->access_code);
  EXPECT_EQ(after->producer_token, before->producer_token);
}

TEST_F(ScreenService, DeletionTellsTheWorkerOnlyOfKnownScreens) {
  LogCapture logs("warn");
  auto sent = worker.count();
  auto gone = prepare_screen_delete(ctx(), 999);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(finish_screen_delete(ctx(), *gone));
  EXPECT_EQ(worker.count(), sent);

  auto local = create_screen(ctx(), input());
  ASSERT_TRUE(local);
  auto p = prepare_screen_delete(ctx(), local->detail.id);
  ASSERT_TRUE(p);
  worker.script({fakes::FakeResponse{500, {}, "boom"}});
  ASSERT_TRUE(finish_screen_delete(ctx(), *p));
  EXPECT_EQ(count_screens(), 0);
  auto last = worker.received().back();
  EXPECT_EQ(last.method, "DELETE");
  EXPECT_EQ(last.path, "/screens/" + local->detail.access_code);
  EXPECT_EQ(last.body, "{}");
  EXPECT_TRUE(last.signature_ok);
  EXPECT_EQ(logs.count("worker delete failed for screen " + std::to_string(local->detail.id) + ": server: status 500"), 1u);
  EXPECT_EQ(logs.count("boom"), 0u);

  auto server = create_screen(ctx(), input("S", ScreenMode::server));
  ASSERT_TRUE(server);
  auto token = text("producer_token", server->detail.id);
  worker.script({fakes::FakeResponse{404, {}, ""}});
  auto q = prepare_screen_delete(ctx(), server->detail.id);
  ASSERT_TRUE(q && finish_screen_delete(ctx(), *q));
  EXPECT_EQ(worker.received().back().body, (nlohmann::json{{"producer_token", *token}}.dump()));
  EXPECT_EQ(logs.count("worker delete failed"), 1u);
  EXPECT_TRUE(set_screen_enabled(ctx(), 12345, false));
}

TEST_F(ScreenService, WorkerAddressAndPath) {
  for (const char* ok : {"https://worker.example.test", "http://127.0.0.9:1", "http://localhost:8", "HTTP://[::1]:9"})
    EXPECT_TRUE(worker_client_for(ok, "t", kScreenServiceKey)) << ok;
  for (const char* refused : {"http://10.0.0.1", "http://127.0.0.1.example.test", "ftp://x", "", "http://user@evil.test"})
    EXPECT_FALSE(worker_client_for(refused, "t", kScreenServiceKey)) << refused;

  auto client = worker_client_for(worker.base_url(), "t", kScreenServiceKey);
  ASSERT_TRUE(client);
  ASSERT_TRUE(worker_delete(*client, "A B/C", ProducerTokenField{}));
  EXPECT_EQ(worker.received().back().path, "/screens/A%20B%2FC");
  EXPECT_TRUE(worker.received().back().signature_ok);
  worker.script({fakes::FakeResponse::json("{}", 409)});
  EXPECT_EQ(worker_delete(*client, "X", ProducerTokenField{}).error().to_string(), "server: status 409");
}

}  // namespace
}  // namespace quorel::test
