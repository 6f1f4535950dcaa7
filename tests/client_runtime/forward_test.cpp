// Commands forwarded to a hub, the session check, the hand-over of provider sessions and the
// sign-in at the hub, against a loopback hub that answers what the program's own server never
// does.
#include "client_runtime/runtime.hpp"
#include "core/accounts.hpp"
#include "db/log_capture.hpp"
#include "fakes/http_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorel::test {
namespace {

using client_runtime::HubClient;
using fakes::FakeHttpServer;
using fakes::FakeRequest;
using fakes::FakeResponse;
using nlohmann::json;

const config::Key32 kMaster = [] {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}();

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

FakeResponse reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class HubFixture : public ::testing::Test {
 protected:
  std::shared_ptr<HubClient> make(std::optional<std::string> token, std::string url = "") {
    client_runtime::ClientConfig c;
    c.mode = "client";
    c.hub_url = url.empty() ? hub.base_url() : url;
    c.persist_session = true;
    c.remembered_username = "ayse";
    if (token) {
      EXPECT_TRUE(client_runtime::store_session_token(c, client_runtime::client_sealing_key(kMaster), *token));
      EXPECT_TRUE(client_runtime::save_client_config(dir.path(), c));
    }
    auto rt = client_runtime::new_hub_client(dir.path(), c, kMaster);
    EXPECT_TRUE(rt) << rt.error();
    return *rt;
  }
  void answer(const std::string& path, FakeResponse r, std::string method = "POST") {
    hub.on(std::move(method), path, [r](const FakeRequest&) { return r; });
  }

  TempDir dir;
  FakeHttpServer hub;
};

TEST_F(HubFixture, CommandNamesAreCheckedBeforeAnythingIsSent) {
  auto rt = make("tok");
  for (std::string bad : {"", "List", "list-x", "a b", "ğ", "a.b", "a/b"}) {
    auto r = hub_api_call(*rt, bad, json::object());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid_command") << bad;
  }
  for (std::string reserved : {"session", "logout", "health", "events", "login"}) {
    auto r = hub_api_call(*rt, reserved, json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not_available_in_client_mode") << reserved;
  }
  EXPECT_EQ(hub.request_count(), 0u);
  for (std::string ok : {"sessions", "login2", "9lives", "_x"}) answer("/api/" + ok, reply(204, ""));
  for (std::string ok : {"sessions", "login2", "9lives", "_x"}) {
    auto r = hub_command_call(*rt, ok, json::object());
    ASSERT_TRUE(r) << ok;
    EXPECT_TRUE(r->is_null());
  }
}

TEST_F(HubFixture, RequestCarriesClientHeaderCookieAndBody) {
  auto rt = make("tok-1");
  answer("/api/list_educators", reply(200, R"([{"id":1}])"));
  auto r = hub_command_call(*rt, "list_educators", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::parse(R"([{"id":1}])"));
  auto req = hub.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.headers["x-quorel-client"], "1.5.0");
  EXPECT_EQ(req.headers["cookie"], "quorel_session=tok-1");
  EXPECT_EQ(req.headers["content-type"], "application/json");
  EXPECT_EQ(req.body, "{}") << "null arguments go as an empty object";
  EXPECT_FALSE(req.headers.contains("accept-encoding")) << "a hub on this machine sends its answers plain";

  auto anonymous = make(std::nullopt);
  answer("/api/x", reply(200, "1"));
  ASSERT_TRUE(hub_command_call(*anonymous, "x", json{{"a", 1}}));
  EXPECT_FALSE(hub.requests().back().headers.contains("cookie"));
  EXPECT_EQ(hub.requests().back().body, R"({"a":1})");
}

TEST_F(HubFixture, AnswersBecomeResultsOrErrorValues) {
  auto rt = make("tok");
  struct Case {
    FakeResponse answer;
    std::optional<json> result;
    std::optional<json> error;
  };
  const std::vector<Case> cases = {
      {reply(204, ""), json(nullptr), {}},
      {reply(200, ""), json(nullptr), {}},
      {reply(200, R"({"ok":true})"), json(nullptr), {}},
      {reply(200, R"({"ok":true,"id":5})"), json::parse(R"({"ok":true,"id":5})"), {}},
      {reply(200, R"({"ok":false})"), json::parse(R"({"ok":false})"), {}},
      {reply(200, R"({"ok":1})"), json::parse(R"({"ok":1})"), {}},
      {reply(200, "[1,2]"), json::parse("[1,2]"), {}},
      {reply(200, "<html>hi</html>"), {}, json("invalid_response")},
      {reply(404, R"({"kind":"person_not_found","error":"x"})"), {}, json::parse(R"({"kind":"person_not_found","error":"x"})")},
      {reply(500, R"({"error":"internal_error"})"), {}, json("internal_error")},
      {reply(409, R"({"error":"busy"})"), {}, json("busy")},
      {reply(400, R"({"error":7})"), {}, json("http_400")},
      {reply(502, "<html>bad gateway</html>"), {}, json("http_502")},
      {reply(302, "", {{"Location", "http://127.0.0.1:1/elsewhere"}}), {}, json("http_302")},
  };
  for (const auto& c : cases) {
    answer("/api/cmd", c.answer);
    auto r = hub_command_call(*rt, "cmd", json::object());
    // The text form gives the same answer without a document in between.
    auto text = hub_command_text(*rt, "cmd", json::object());
    if (c.result) {
      ASSERT_TRUE(r) << c.answer.body << " -> " << r.error();
      EXPECT_EQ(*r, *c.result) << c.answer.body;
      ASSERT_TRUE(text) << c.answer.body;
      EXPECT_EQ(json::parse(*text), *c.result) << c.answer.body;
    } else {
      ASSERT_FALSE(r) << c.answer.body;
      EXPECT_EQ(r.error(), *c.error) << c.answer.body;
      ASSERT_FALSE(text) << c.answer.body;
      EXPECT_EQ(text.error(), *c.error) << c.answer.body;
    }
  }
  EXPECT_EQ(hub.request_count(), 2 * cases.size()) << "no redirect was followed";
  answer("/api/cmd", reply(200, "{\"a\":1} {\"b\":2}"));
  EXPECT_EQ(hub_command_text(*rt, "cmd", nullptr).error(), "invalid_response") << "one value only";
  answer("/api/cmd", reply(200, "\"\xff\""));
  EXPECT_EQ(hub_command_text(*rt, "cmd", nullptr).error(), "invalid_response") << "text that is no UTF-8";
  EXPECT_TRUE(rt->client_mode_active());
}

// An answer of a megabyte is checked while it arrives, piece by piece: the same bytes come out,
// and a broken byte anywhere in it refuses it.
TEST_F(HubFixture, ALargeAnswerIsCheckedWhileItArrives) {
  auto rt = make("tok");
  std::string big = "[";
  for (int i = 0; big.size() < 1024 * 1024; ++i) {
    if (i) big += ',';
    big += R"({"id":)" + std::to_string(i) + R"(,"full_name":"Ayşe Yılmaz )" + std::to_string(i) + R"(","x":null})";
  }
  big += "]";
  answer("/api/big", reply(200, big));
  auto text = hub_command_text(*rt, "big", nullptr);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, big);
  for (std::size_t at : {std::size_t{10}, big.size() / 2, big.size() - 3}) {
    std::string broken = big;
    broken[at] = '\x01';
    answer("/api/big", reply(200, broken));
    EXPECT_EQ(hub_command_text(*rt, "big", nullptr).error(), "invalid_response") << at;
  }
  answer("/api/big", reply(500, big));
  EXPECT_EQ(hub_command_text(*rt, "big", nullptr).error(), "http_500");
}

TEST_F(HubFixture, Unauthorized401ForgetsTheSessionInMemoryAndInTheFile) {
  auto rt = make("tok");
  ASSERT_TRUE(read_file(dir / "client.json").find("session_token_enc") != std::string::npos);
  answer("/api/cmd", reply(401, R"({"error":"unauthorized"})"));
  auto r = hub_command_call(*rt, "cmd", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unauthorized");
  EXPECT_FALSE(rt->client_mode_active());
  EXPECT_FALSE(rt->hub_session_cookie());
  auto file = json::parse(read_file(dir / "client.json"));
  EXPECT_FALSE(file.contains("session_token_enc"));
  EXPECT_FALSE(file.contains("session_token_nonce"));
  EXPECT_EQ(file["persist_session"], true);
  EXPECT_EQ(file["remembered_username"], "ayse");

  // Without a stored token nothing is written.
  std::filesystem::remove(dir / "client.json");
  auto fresh = make(std::nullopt);
  ASSERT_FALSE(hub_command_call(*fresh, "cmd", json::object()));
  EXPECT_FALSE(std::filesystem::exists(dir / "client.json"));
  EXPECT_FALSE(hub.requests().back().headers.contains("cookie"));
}

TEST_F(HubFixture, NoAnswerIsANetworkErrorAndLogged) {
  LogCapture log("debug");
  auto closed = make("tok", "http://127.0.0.1:1");
  auto r = hub_command_call(*closed, "cmd", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network_error");
  EXPECT_EQ(log.count("istemci: hub API erişilemedi"), 1u);
  EXPECT_EQ(log.count("command=cmd"), 1u);
  EXPECT_TRUE(closed->client_mode_active()) << "a hub out of reach does not end the session";

  auto rt = make("tok");
  FakeResponse dropped;
  dropped.drop = true;
  answer("/api/cmd", dropped);
  EXPECT_EQ(hub_command_call(*rt, "cmd", json::object()).error(), "network_error");
}

TEST_F(HubFixture, SessionCheckReadsOnlyTheBody) {
  auto rt = make("tok");
  using Kind = client_runtime::HubSessionStatus::Kind;
  struct Case {
    FakeResponse answer;
    Kind kind;
    std::int64_t id = 0;
    std::string name;
  };
  const std::vector<Case> cases = {
      {reply(200, R"({"authenticated":true,"user_id":7,"username":"ayşe"})"), Kind::authenticated, 7, "ayşe"},
      {reply(200, R"({"authenticated":true})"), Kind::authenticated, 0, ""},
      {reply(200, R"({"authenticated":true,"user_id":"7"})"), Kind::authenticated, 0, ""},
      {reply(200, R"({"authenticated":true,"user_id":7.5,"username":3})"), Kind::authenticated, 0, ""},
      {reply(200, R"({"authenticated":true,"user_id":9223372036854775808})"), Kind::authenticated, 0, ""},
      {reply(200, R"({"authenticated":"true"})"), Kind::not_authenticated, 0, ""},
      {reply(200, R"({"authenticated":false})"), Kind::not_authenticated, 0, ""},
      {reply(401, R"({"error":"unauthorized"})"), Kind::not_authenticated, 0, ""},
      {reply(200, "[]"), Kind::not_authenticated, 0, ""},
      {reply(502, "<html>x</html>"), Kind::unreachable, 0, ""},
  };
  for (const auto& c : cases) {
    answer("/api/session", c.answer, "GET");
    auto s = hub_session_check(*rt);
    EXPECT_EQ(s.kind, c.kind) << c.answer.body;
    EXPECT_EQ(s.user_id, c.id) << c.answer.body;
    EXPECT_EQ(s.username, c.name) << c.answer.body;
  }
  EXPECT_EQ(hub.requests().back().headers["cookie"], "quorel_session=tok");
  EXPECT_FALSE(hub.requests().back().headers.contains("x-quorel-client"));
  EXPECT_TRUE(rt->client_mode_active()) << "the check changes nothing, 401 included";
  auto gone = make("tok", "http://127.0.0.1:1");
  EXPECT_EQ(hub_session_check(*gone).kind, Kind::unreachable);
}

TEST_F(HubFixture, HandOverKeepsTheItemOnlyWhenTheSessionEnded) {
  auto rt = make("tok");
  answer("/api/bkds_store_session", reply(200, ""));
  EXPECT_TRUE(hub_store_bkds_session(*rt, "refresh-1"));
  EXPECT_EQ(json::parse(hub.requests().back().body), json({{"refresh_token", "refresh-1"}}));

  answer("/api/wecos_store_session", reply(400, R"({"error":"krm_kod eksik"})"));
  auto refused = hub_store_wecos_session(*rt, {"u", "k"});
  EXPECT_EQ(refused.error(), "krm_kod eksik");
  EXPECT_FALSE(rt->pending_wecos_session().has_value());

  answer("/api/wecos_store_session", reply(422, R"({"kind":"bad"})"));
  EXPECT_EQ(hub_store_wecos_session(*rt, {"u", "k"}).error(), R"({"kind":"bad"})");

  answer("/api/bkds_store_session", reply(401, ""));
  auto expired = hub_store_bkds_session(*rt, "refresh-2");
  EXPECT_EQ(expired.error(), "session_expired_retry_after_login");
  EXPECT_EQ(rt->pending_bkds_token().get(), "refresh-2");
  EXPECT_FALSE(rt->client_mode_active());
}

TEST_F(HubFixture, SignInThroughTheRuntimeHandsOverWhatWaits) {
  auto rt = make(std::nullopt);
  rt->pending_wecos_session().set({"wu", "kk"});
  rt->pending_bkds_token().set("rt-9");
  answer("/api/login", reply(200, R"({"user_id":42,"username":"Ayşe"})",
                             {{"Set-Cookie", "theme=dark; Path=/"},
                              {"Set-Cookie", "quorel_session=abc; HttpOnly; SameSite=Strict; Path=/; Max-Age=86400"},
                              {"Set-Cookie", "quorel_session=second; Path=/"}}));
  // The hub has already forgotten the session when the hand-overs arrive.
  answer("/api/wecos_store_session", reply(401, ""));
  answer("/api/bkds_store_session", reply(401, ""));
  LogCapture log("warn");
  auto session = core::hub_login(*rt, core::LocalLoginArgs{"  ayse ", "pw", true, true});
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->id, 42);
  EXPECT_EQ(session->username, "Ayşe");

  auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/login");
  EXPECT_FALSE(requests[0].headers.contains("cookie"));
  EXPECT_FALSE(requests[0].headers.contains("x-quorel-client"));
  EXPECT_EQ(json::parse(requests[0].body), json::parse(R"({"username":"  ayse ","password":"pw","remember":true})"));
  EXPECT_EQ(requests[1].headers["cookie"], "quorel_session=abc") << "the first session cookie wins";
  EXPECT_FALSE(requests[2].headers.contains("cookie")) << "the 401 before it ended the session";
  ASSERT_TRUE(rt->pending_wecos_session().has_value());
  EXPECT_EQ(rt->pending_wecos_session().get()->krm_kod, "kk");
  EXPECT_EQ(rt->pending_bkds_token().get(), "rt-9");
  EXPECT_EQ(log.count("bekleyen WEÇOS oturumu gönderilemedi"), 1u);
  EXPECT_EQ(log.count("bekleyen BKDS token'ı gönderilemedi"), 1u);

  auto file = json::parse(read_file(dir / "client.json"));
  EXPECT_EQ(file["remembered_username"], "ayse");
  EXPECT_EQ(file["cached_user_id"], 42);
  EXPECT_FALSE(file.contains("session_token_enc")) << "the 401 of the hand-over removed the sealed token";

  // An empty session cookie is no token: the sign-in fails before anything changes.
  answer("/api/login", reply(200, R"({"user_id":1})", {{"Set-Cookie", "quorel_session=; Path=/"}}));
  auto empty = core::hub_login(*rt, core::LocalLoginArgs{"a", "b", false, false});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "invalid_response");
  answer("/api/login", reply(200, R"({"user_id":1})", {{"Set-Cookie", "Quorel_session=x"}, {"Set-Cookie", "my_quorel_session=y"}}));
  auto other_case = core::hub_login(*rt, core::LocalLoginArgs{"a", "b", false, false});
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error(), "invalid_response");
  EXPECT_FALSE(rt->client_mode_active());
}

TEST_F(HubFixture, StoredTokenOpensOnlyWithTheSameMasterKey) {
  auto rt = make("tok-x");
  EXPECT_EQ(rt->hub_session_cookie(), "quorel_session=tok-x");
  auto config = rt->config_copy();
  config::Key32 other = kMaster;
  other[0] ^= 1;
  auto foreign = client_runtime::new_hub_client(dir.path(), config, other);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE((*foreign)->client_mode_active());
}

TEST_F(HubFixture, HubAddressChangeSavesBeforeItTakesEffect) {
  auto rt = make("tok");
  ASSERT_TRUE(rt->set_hub_url("http://10.0.0.5:9000"));
  EXPECT_EQ(rt->client_hub_url(), "http://10.0.0.5:9000");
  EXPECT_EQ(json::parse(read_file(dir / "client.json"))["hub_url"], "http://10.0.0.5:9000");

  // A save that fails (a folder where the file belongs; root may write anywhere else): the
  // running address stays.
  std::filesystem::remove(dir / "client.json");
  std::filesystem::create_directories(dir / "client.json" / "keep");
  auto failed = rt->set_hub_url("http://10.0.0.6:9000");
  ASSERT_FALSE(failed);
  EXPECT_EQ(rt->client_hub_url(), "http://10.0.0.5:9000");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "client.json" / "keep"));
}

}  // namespace
}  // namespace quorel::test
