// client.json as read and written, and the hub address as typed and probed.
#include "client_runtime/config.hpp"
#include "client_runtime/hub_url.hpp"
#include "db/log_capture.hpp"
#include "fakes/http_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorel::test {
namespace {

using namespace client_runtime;

void write(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

enum class Outcome { none, setup, loaded };
Outcome outcome(const ClientConfigLoad& l) {
  if (std::holds_alternative<NoClientConfig>(l)) return Outcome::none;
  if (std::holds_alternative<NeedsSetup>(l)) return Outcome::setup;
  return Outcome::loaded;
}

TEST(ClientConfigFile, LoadOutcomesAndTheirWarnings) {
  TempDir dir;
  const auto file = dir / "client.json";
  {
    LogCapture log("warn");
    EXPECT_EQ(outcome(load_client_config(dir.path())), Outcome::none);
    EXPECT_TRUE(log.lines().empty()) << "a missing file is the normal hub case";
  }
  struct Case {
    std::string text;
    Outcome want;
    std::string warning;
  };
  const std::string kBroken = "client.json bozuk — kurulum gerekli";
  const std::string kIncomplete = "client.json eksik/uyumsuz — kurulum gerekli";
  const std::vector<Case> cases = {
      {"", Outcome::setup, kBroken},
      {"not json", Outcome::setup, kBroken},
      {"\xEF\xBB\xBF{\"mode\":\"client\",\"hub_url\":\"http://h:1\"}", Outcome::setup, kBroken},
      {R"({"mode":"client","hub_url":"http://h:1","hub_url":"http://h:2"})", Outcome::setup, kBroken},
      {R"({"mode":"client","hub_url":"http://h:1","persist_session":null})", Outcome::setup, kBroken},
      {R"({"mode":"client","hub_url":"http://h:1","cached_user_id":9223372036854775808})", Outcome::setup, kBroken},
      {R"({"mode":"client","hub_url":"http://h:1","cached_user_id":1.5})", Outcome::setup, kBroken},
      {R"({"mode":"client"})", Outcome::setup, kBroken},
      {R"({"mode":"Client","hub_url":"http://h:1"})", Outcome::setup, kIncomplete},
      {R"({"mode":"client","hub_url":"  \u3000 "})", Outcome::setup, kIncomplete},
      {" \r\n\t{\"mode\":\"client\",\"hub_url\":\"http://h:1\",\"extra\":[1],\"cached_username\":null}\n",
       Outcome::loaded, ""},
  };
  for (const auto& c : cases) {
    write(file, c.text);
    LogCapture log("warn");
    EXPECT_EQ(outcome(load_client_config(dir.path())), c.want) << c.text;
    if (!c.warning.empty()) {
      EXPECT_EQ(log.count(c.warning), 1u) << c.text;
    }
  }
  auto loaded = std::get<ClientConfig>(load_client_config(dir.path()));
  EXPECT_FALSE(loaded.persist_session);
  EXPECT_FALSE(loaded.session_token_enc);
  EXPECT_FALSE(loaded.cached_username);

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  LogCapture log("warn");
  EXPECT_EQ(outcome(load_client_config(dir.path())), Outcome::none);
  EXPECT_EQ(log.count("client.json okunamadı"), 1u);
}

TEST(ClientConfigFile, SaveWritesTheMinimalFormAndDeleteToleratesNoFile) {
  TempDir dir;
  const auto folder = dir / "not/yet";
  ClientConfig c;
  c.mode = "client";
  c.hub_url = "http://hub.local:8080";
  c.session_token_enc = "AAAA";  // no nonce: kept alone, opens to nothing
  ASSERT_TRUE(save_client_config(folder, c));
  EXPECT_EQ(read(folder / "client.json"),
            "{\n  \"mode\": \"client\",\n  \"hub_url\": \"http://hub.local:8080\",\n  \"session_token_enc\": \"AAAA\",\n"
            "  \"persist_session\": false\n}");
  EXPECT_FALSE(decrypt_hub_session_token(c, config::Key32{}));
  EXPECT_EQ(std::filesystem::status(folder / "client.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(folder / "client.json.tmp"));

  c.session_token_enc.reset();
  ASSERT_TRUE(save_client_config(folder, c));
  EXPECT_EQ(read(folder / "client.json"),
            "{\n  \"mode\": \"client\",\n  \"hub_url\": \"http://hub.local:8080\",\n  \"persist_session\": false\n}");

  ASSERT_TRUE(delete_client_config(folder));
  EXPECT_FALSE(std::filesystem::exists(folder / "client.json"));
  EXPECT_TRUE(delete_client_config(folder)) << "a missing file is success";
  std::filesystem::create_directory(folder / "client.json");
  std::filesystem::create_directory(folder / "client.json" / "inside");
  EXPECT_FALSE(delete_client_config(folder)) << "another failure is answered";
}

TEST(HubAddress, NormalisedToSchemeHostAndPort) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"  hub.local \t", "http://hub.local:8080"},
      {"192.168.1.20", "http://192.168.1.20:8080"},
      {"192.168.1.20:9090", "http://192.168.1.20:9090"},
      {"http://192.168.1.20:9090/api/?x=1#top", "http://192.168.1.20:9090"},
      {"HTTPS://Hub.Local", "https://hub.local:8080"},
      {"https://hub.local:443", "https://hub.local:8080"},
      {"http://hub.local:80", "http://hub.local:8080"},
      {"https://hub.local:80", "https://hub.local:80"},
      {"http://user:secret@10.0.0.5:9000/a/b?x=1", "http://10.0.0.5:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://0x7f.1", "http://127.0.0.1:8080"},
      {"http://BÜCHER.example", "http://xn--bcher-kva.example:8080"},
  };
  for (const auto& [typed, want] : good) {
    auto r = normalize_hub_url(typed);
    ASSERT_TRUE(r) << typed << ": " << r.error();
    EXPECT_EQ(*r, want) << typed;
  }
  EXPECT_EQ(normalize_hub_url("").error(), "empty_url");
  EXPECT_EQ(normalize_hub_url(" \u3000 ").error(), "empty_url");
  for (std::string bad : {"ftp://hub.local", "http://", "hub.local:99999", "hub.local/x://y", "http://h:8o",
                          "https://[::1"}) {
    auto r = normalize_hub_url(bad);
    ASSERT_FALSE(r) << bad << " -> " << *r;
    EXPECT_EQ(r.error(), "invalid_url") << bad;
  }
}

TEST(HubAddress, LoopbackNamesAndAddresses) {
  for (std::string url : {"http://127.0.0.1:8080", "http://127.1.2.3:9", "http://localhost:8080", "http://LOCALHOST",
                          "http://a.localhost:1", "http://[::1]:9000", "http://0x7f.1"}) {
    EXPECT_TRUE(is_loopback_hub(url)) << url;
  }
  for (std::string url : {"http://192.168.1.20:8080", "http://hub.local:8080", "http://127.0.0.1.example:8080",
                          "http://localhost.example", "http://[::2]", "http://128.0.0.1", "", "not a url"}) {
    EXPECT_FALSE(is_loopback_hub(url)) << url;
  }
}

TEST(HubAddress, ProbeAnswers) {
  fakes::FakeHttpServer hub;
  auto health = [&](int status, std::string body) {
    hub.on("GET", "/api/health", [=](const fakes::FakeRequest&) {
      fakes::FakeResponse r;
      r.status = status;
      r.body = body;
      return r;
    });
  };
  health(200, R"({"status":"ok","version":"1.5.0"})");
  EXPECT_EQ(*hub_probe(hub.base_url()), std::optional<std::string>("1.5.0"));
  auto req = hub.requests().back();
  EXPECT_FALSE(req.headers.contains("cookie"));
  EXPECT_FALSE(req.headers.contains("x-quorel-client"));
  health(200, R"({"status":"ok","version":3})");
  EXPECT_EQ(*hub_probe(hub.base_url()), std::nullopt);
  health(200, R"({"status":"OK"})");
  EXPECT_EQ(hub_probe(hub.base_url()).error(), "invalid_response");
  health(200, "<html></html>");
  EXPECT_EQ(hub_probe(hub.base_url()).error(), "invalid_response");
  health(404, "nope");
  EXPECT_EQ(hub_probe(hub.base_url()).error(), "http_404");
  EXPECT_EQ(hub_probe("http://127.0.0.1:1").error(), "network_error");

  hub.on("GET", "/api/health", [](const fakes::FakeRequest&) {
    fakes::FakeResponse r;
    r.hang = true;
    return r;
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(hub_probe(hub.base_url(), ProbeTimings{std::chrono::milliseconds(500), std::chrono::milliseconds(400)}).error(),
            "network_error");
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(std::chrono::seconds(3)));
}

}  // namespace
}  // namespace quorel::test
