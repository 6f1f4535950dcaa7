// The commands whose web route runs the desktop's steps, sent both ways on one database: each
// writes the same audit record (action and data) on the web as on the desktop, and a refusal
// writes none on either.
#include "audit/entry.hpp"
#include "db/log_capture.hpp"
#include "web_api/web_and_desktop_fixture.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quorel::test {
namespace {

class AuditedAlike : public WebAndDesktopTest {
 protected:
  void SetUp() override {
    WebAndDesktopTest::SetUp();
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Ali', 2), ('s1', 'Öğrenci', 1)");
  }
  struct Entry {
    std::string action;
    nlohmann::json data;
  };
  std::vector<Entry> entries() {
    std::vector<Entry> out;
    while (auto e = audit->try_recv()) out.push_back({e->event, e->data});
    return out;
  }
  // The one entry the last call wrote, or an empty one with the failure recorded.
  Entry one_entry() {
    auto got = entries();
    EXPECT_EQ(got.size(), 1u);
    if (got.size() != 1) return {};
    return got[0];
  }

  ScopedPasswordRounds cheap_;
};

// `id` in an entry's data replaced by the call's own, so that two accounts' entries compare.
nlohmann::json with_id(nlohmann::json data, std::int64_t id) {
  if (data.contains("id")) data["id"] = id;
  return data;
}

TEST_F(AuditedAlike, MobileAccounts) {
  auto made = command("mobile_user_create", {{"displayName", " Tel "}, {"username", "masa"}, {"password", "pw"},
                                             {"role", "viewer"}, {"scopedEducatorUuid", "e1"}, {"canStartEarly", true},
                                             {"flowScope", "all"}, {"nameDisplay", "plain"}});
  ASSERT_TRUE(made.ok) << made.value;
  const auto desk_id = made.value.get<std::int64_t>();
  auto desk = one_entry();
  auto web_made = post("mobile_user_create", {{"display_name", " Tel "}, {"username", "web"}, {"password", "pw"},
                                              {"role", "viewer"}, {"scoped_educator_uuid", "e1"},
                                              {"can_start_early", true}, {"flow_scope", "all"}, {"name_display", "plain"}});
  ASSERT_EQ(web_made.status, 200) << web_made.body;
  const auto web_id = std::stoll(web_made.body);
  auto web = one_entry();
  EXPECT_EQ(desk.action, "mobile.user_create");
  EXPECT_EQ(web.action, desk.action);
  EXPECT_EQ(desk.data["id"], desk_id);
  EXPECT_EQ(web.data, with_id(desk.data, web_id));
  EXPECT_EQ(desk.data.dump(), with_id(web.data, desk_id).dump()) << "the keys in the same order";

  struct Step {
    std::string name;
    nlohmann::json desktop;  // without the account's id
    nlohmann::json web;
  };
  for (const auto& s : std::vector<Step>{
           {"mobile_user_update_permissions",
            {{"role", "manager"}, {"scopedEducatorUuid", nullptr}, {"canStartEarly", false}, {"flowScope", "planned"},
             {"nameDisplay", "masked"}},
            {{"role", "manager"}, {"scoped_educator_uuid", nullptr}, {"can_start_early", false},
             {"flow_scope", "planned"}, {"name_display", "masked"}}},
           {"mobile_user_reset_password", {{"newPassword", "yeni"}}, {{"new_password", "yeni"}}},
           {"mobile_user_delete", nlohmann::json::object(), nlohmann::json::object()},
       }) {
    SCOPED_TRACE(s.name);
    auto args = s.desktop;
    args["userId"] = desk_id;
    auto done = command(s.name, args);
    ASSERT_TRUE(done.ok) << done.value;
    EXPECT_EQ(done.value, nullptr);
    desk = one_entry();
    auto body = s.web;
    body["user_id"] = web_id;
    auto r = post(s.name, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    web = one_entry();
    EXPECT_EQ(desk.action, "mobile." + s.name.substr(std::string("mobile_").size()));
    EXPECT_EQ(web.action, desk.action);
    EXPECT_EQ(web.data.dump(), with_id(desk.data, web_id).dump());
  }

  // Gone on both: the local-user error on the desktop, the internal error on the web; no entry.
  LogCapture logs("error");
  auto again = command("mobile_user_delete", {{"userId", desk_id}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "user_not_found");
  auto r = post("mobile_user_delete", {{"user_id", web_id}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(logs.count("api yazma hatası: user_not_found"), 1u);
  EXPECT_TRUE(entries().empty());
}

// A created row's entries name each side's own row: its id and its name in the desktop's entry are
// set to the web's before the two compare.
void expect_alike(const char* what, nlohmann::json desk, const nlohmann::json& web) {
  SCOPED_TRACE(what);
  for (const char* key : {"id", "name"}) {
    if (desk.contains(key) && web.contains(key)) desk[key] = web[key];
  }
  EXPECT_EQ(web.dump(), desk.dump());
}

TEST_F(AuditedAlike, ServicesAndLessonKinds) {
  struct Row {
    const char* what;        // the created row's word in the routes' names
    const char* action;      // the audit actions' prefix
    nlohmann::json desktop;  // the creation's arguments, the update's without the id
    nlohmann::json web;
    nlohmann::json desktop_update;
    nlohmann::json web_update;
  };
  for (const auto& row : std::vector<Row>{
           {"service", "service.", {{"name", "Masa"}, {"color", "teal"}}, {{"name", "Web"}, {"color", "teal"}},
            {{"name", "Masa 2"}, {"color", nullptr}, {"active", false}},
            {{"name", "Web 2"}, {"color", nullptr}, {"active", false}}},
           {"lesson_kind", "lesson_kind.", {{"name", "Masa"}, {"cameraCheck", false}, {"flexible", false}, {"color", "rose"}, {"breakMinutes", 15}},
            {{"name", "Web"}, {"camera_check", false}, {"flexible", false}, {"color", "rose"}, {"break_minutes", 15}},
            {{"name", "Masa 2"}, {"cameraCheck", true}, {"flexible", true}, {"color", nullptr},
             {"colorOnTime", nullptr}, {"colorIncomplete", nullptr}, {"colorAbsent", nullptr}, {"active", true}},
            {{"name", "Web 2"}, {"camera_check", true}, {"flexible", true}, {"color", nullptr},
             {"color_on_time", nullptr}, {"color_incomplete", nullptr}, {"color_absent", nullptr}, {"active", true}}},
       }) {
    SCOPED_TRACE(row.what);
    const std::string what = row.what;
    auto made = command("create_" + what, row.desktop);
    ASSERT_TRUE(made.ok) << made.value;
    const auto desk_id = made.value.get<std::int64_t>();
    auto desk = one_entry();
    auto web_made = post("create_" + what, row.web);
    ASSERT_EQ(web_made.status, 200) << web_made.body;
    const auto web_id = nlohmann::json::parse(web_made.body)["id"].get<std::int64_t>();
    EXPECT_EQ(web_made.body, nlohmann::json({{"id", web_id}}).dump());
    auto web = one_entry();
    EXPECT_EQ(desk.action, std::string(row.action) + "create");
    EXPECT_EQ(web.action, desk.action);
    EXPECT_EQ(desk.data["id"], desk_id);
    EXPECT_EQ(web.data["id"], web_id);
    expect_alike("create", desk.data, web.data);

    auto args = row.desktop_update;
    args["id"] = desk_id;
    ASSERT_TRUE(command("update_" + what, args).ok);
    desk = one_entry();
    auto body = row.web_update;
    body["id"] = web_id;
    auto r = post("update_" + what, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    web = one_entry();
    EXPECT_EQ(desk.action, std::string(row.action) + "update");
    EXPECT_EQ(web.action, desk.action);
    expect_alike("update", desk.data, web.data);

    ASSERT_TRUE(command("delete_" + what, {{"id", desk_id}}).ok);
    desk = one_entry();
    r = post("delete_" + what, {{"id", web_id}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    web = one_entry();
    EXPECT_EQ(desk.action, std::string(row.action) + "delete");
    EXPECT_EQ(web.action, desk.action);
    EXPECT_EQ(desk.data, nlohmann::json({{"id", desk_id}}));
    EXPECT_EQ(web.data, nlohmann::json({{"id", web_id}}));

    // A name the catalogue refuses: the code on both, the web's with its 400; no entry.
    auto unnamed = row.desktop;
    unnamed["name"] = " ";
    auto bad = command("create_" + what, unnamed);
    EXPECT_FALSE(bad.ok);
    unnamed = row.web;
    unnamed["name"] = " ";
    r = post("create_" + what, unnamed);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, nlohmann::json({{"error", bad.value}}).dump());
    EXPECT_TRUE(entries().empty());
  }
}

// The preferences that are audited, each set on the desktop and then on the web: the same records,
// the second naming what the first stored.
TEST_F(AuditedAlike, Settings) {
  struct Pref {
    std::string name;
    nlohmann::json desktop;
    nlohmann::json web;
    std::string web_answer;
    nlohmann::json desktop_entry;
    nlohmann::json web_entry;
  };
  for (const auto& p : std::vector<Pref>{
           {"set_keep_awake", {{"enabled", false}}, {{"enabled", false}}, R"({"ok":true})", {{"enabled", false}},
            {{"enabled", false}}},
           {"set_polling_interval", {{"seconds", 30}}, {{"seconds", 45}}, R"({"ok":true})",
            {{"before", 1}, {"after", 30}}, {{"before", 30}, {"after", 45}}},
           {"set_notification_prefs", {{"prefs", {{"mode", "off"}}}}, {{"mode", "always"}}, R"({"mode":"always"})",
            {{"mode", "off"}}, {{"mode", "always"}}},
       }) {
    SCOPED_TRACE(p.name);
    auto done = command(p.name, p.desktop);
    ASSERT_TRUE(done.ok) << done.value;
    auto desk = one_entry();
    auto r = post(p.name, p.web);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, p.web_answer);
    auto web = one_entry();
    EXPECT_EQ(desk.action, "settings." + p.name.substr(4) + "_update");
    EXPECT_EQ(web.action, desk.action);
    EXPECT_EQ(desk.data, p.desktop_entry);
    EXPECT_EQ(web.data, p.web_entry);
  }
  // A mode the settings refuse: refused on both, no entry.
  LogCapture logs("error");
  EXPECT_FALSE(command("set_notification_prefs", {{"prefs", {{"mode", "OFF"}}}}).ok);
  EXPECT_EQ(post("set_notification_prefs", {{"mode", "OFF"}}).status, 500);
  EXPECT_EQ(logs.count("api iç hata: "), 1u);
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace quorel::test
