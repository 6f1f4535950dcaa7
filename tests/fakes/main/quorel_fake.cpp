// quorel-fake: the loopback fakes of outside servers as one program, for tests that drive the
// real quorel from outside (the browser tests). Each mode named on the command line starts one
// fake on 127.0.0.1 and prints one JSON line with its addresses; the program then runs until
// SIGINT, SIGTERM or the end of its standard input.
//
//   quorel-fake zuv [tenant-check] [ingest]
//
// zuv           a Zuv server (user "kurum", password "gizli-parola") with a control API on the
//               same address: POST /__control/individuals and /__control/activities with a JSON
//               list of records add them while it runs, so the program's pollers find them;
//               GET /__control/requests counts the requests its API received.
// tenant-check  the tenant lookup ("no_match" until POST /__control/answer {"status", "body"}).
// ingest        the crash-report ingest service; it answers 200 to everything.
// worker        the maker's worker service with its screen routes, checking signatures with the
//               key of QUOREL_SERVICE_KEY (64 hex digits); GET /__control/journal lists what it
//               received. "--register-status N" (after "worker") answers every registration N;
//               "--relay-url U" and "--presence-url U" name U as the relay or presence service in
//               its screen replies; without them it names the relay and presence modes of the
//               same command line, else a loopback port where nothing listens.
// update-feed   an HTTPS update feed (certificates made with openssl in a fresh temporary folder,
//               whose authority is printed as "ca_file"); POST /__control/manifest and
//               /__control/package?pieces=N set what it serves.
// viewer        a display screen's viewer (a client, alone on the command line):
//               "viewer --url WS_URL --password P [--silent]" prints every message it receives
//               as one JSON line, payloads decrypted under "opened"; it answers the handshake
//               with "ready" and each ping with "ka" unless --silent. Exits 1 when the socket
//               ends, printing {"end":…}.
// relay         the maker's screen relay (ws on 127.0.0.1; "--port N" after it picks the port, so a
//               test can bring it back where it was): producers at /ws?code=C&role=producer&token=T,
//               viewers at /ws?code=C&role=consumer, passed between them. Prints
//               {"relay":"producers_open","count":N,"query":Q} whenever a producer link opens or
//               ends (Q: the newest producer's query). "--mobile" after it: the consumers are
//               phones of the mobile companion (a UUID peer id each, their texts passed to the
//               producer with it), each printed as {"relay":"phone","peer_id":…}.
// presence      the presence service (ws on 127.0.0.1): /publish?code=C; prints each state it
//               receives as {"presence":{"query":…,"text":…}}, and {"presence":"open","count":N}
//               whenever a link opens or ends. Screens subscribe at /subscribe?code=C (printed as
//               {"presence":"subscribers","count":N}); POST /__control/send?code=C sends its body
//               to them as one text, answering {"sent":N}.
// mobile-service  the maker's mobile service: /mobile/register and /push/notify, refused 401 unless
//               signed with the key of QUOREL_SERVICE_KEY; registrations name the relay and the
//               presence service of the same command line. GET /__control/journal lists what it
//               received; POST /__control/register {"answers":["link"|"conflict"|"server_error"|
//               "missing_member"|"silence",…]} scripts the next registrations, POST
//               /__control/push {"status":N} the push answers.
// phone         a phone of the mobile companion (a client, alone on the command line):
//               "phone --url WS_URL --server-key HEX [--login USER:PASSWORD] [--token T]
//               [--op OP [--params JSON]]" handshakes with the desktop's X25519 public key, signs
//               in when --login is given (printing {"login":reply}), then calls OP with the token
//               of the sign-in, or of --token, as bearer (printing {"op":OP,"reply":reply}).
//               Exits 1 when the socket ends or a reply does not come within 60 s, printing
//               {"end":…}.
// lila-v4, lila-v6  a Lila server of either generation at "/" (user "kurum", password
//               "lila-parola"), serving the Lila tests' fixture (people, lesson hours and
//               lessons; "fixture_day" in its line is a day with lessons). lila-v4 has a control
//               API on an address of its own ("control" in its line), as a held answer stops the
//               Lila address: GET /__control/recorded lists the lesson hours the program wrote
//               ([{plan_id, plan_ogrenci_id, student, date, hour}]); POST /__control/hold
//               {"on":true|false} holds every answer of the Lila address until switched off;
//               GET /__control/held counts the requests waiting ({"count":N}).
// tds           a SQL Server stand-in speaking TDS 7.4 (user "yopeck", password "yopeck-parola")
//               with the Yo-Peck database "YOPECK" and a second one, "YOPECK_2023"; the four
//               timetable tables hold a few rows.
// wecos         a WEÇOS web application: its grids (students, staff, lessons of 05-03-2026) for the
//               session cookies wecos_user "u-123" and krm_kod "K42", and a sign-in page
//               "/?act=login" whose script sets those two cookies after 300 ms; after it,
//               "--login deleted|no_code|never" picks a sign-in page that never signs in.
// bkds          a BKDS site and API (same origin, the API under "/api"), accepting the refresh
//               token "ref-1" at first and rotating it on each refresh; POST /__control/rows with
//               a JSON list of {uuid, full_name, identity_number, individual_type, first_entry,
//               last_exit, session_count} adds daily-activity rows; POST /__control/day_delay
//               {"day", "ms"} answers that day's daily activity ms late (0: at once).
// mebbis        a MEBBİS fixture site: the sign-in page "/" moves on to "/main.aspx" after 300 ms;
//               the educator list holds "Ayşe Öğretmen" (22222222222), the student list
//               "Ali Veli" (11111111111); POST /__control/login_delay {"ms"} sets the delay, -1
//               for a sign-in that never finishes.
// mariadb       a scratch MariaDB server (mariadbd from Debian) with the eÇop database "ecop",
//               its six tables and the user "ecop"; stopped and removed when quorel-fake ends.
#include "db/activity.hpp"
#include "db/queries/people.hpp"
#include "fakes/bkds_server.hpp"
#include "fakes/ingest_server.hpp"
#include "fakes/mebbis_server.hpp"
#include "fakes/mobile_service.hpp"
#include "fakes/lila_server.hpp"
#include "fakes/relay_server.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/wecos_server.hpp"
#include "fakes/phone.hpp"
#include "fakes/screen_viewer.hpp"
#include "fakes/tenant_check_server.hpp"
#include "support/mariadb_fixture.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/worker_server.hpp"
#include "fakes/zuv_server.hpp"
#include "util/json.hpp"
#include "wire/json.hpp"

#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quorel;

namespace {

void print_line(const nlohmann::ordered_json& j) {
  std::cout << j.dump() << std::endl;  // flushed: the caller reads it while we run
}

// The Zuv fake with the records added so far.
struct ZuvMode {
  fakes::FakeZuvServer server;
  std::mutex mu;
  std::vector<db::Individual> people;
  std::vector<db::Activity> activities;

  ZuvMode() {
    server.http().on("POST", "/__control/individuals", [this](const fakes::FakeRequest& r) {
      auto added = wire::read_text<std::vector<db::Individual>>(r.body);
      if (!added) return fakes::FakeResponse::json(nlohmann::json{{"error", added.error().text()}}.dump(), 400);
      std::lock_guard lk(mu);
      people.insert(people.end(), added->begin(), added->end());
      server.set_individuals(people);
      return fakes::FakeResponse::json(nlohmann::json{{"count", people.size()}}.dump());
    });
    server.http().on("POST", "/__control/activities", [this](const fakes::FakeRequest& r) {
      auto added = wire::read_text<std::vector<db::Activity>>(r.body);
      if (!added) return fakes::FakeResponse::json(nlohmann::json{{"error", added.error().text()}}.dump(), 400);
      std::lock_guard lk(mu);
      activities.insert(activities.end(), added->begin(), added->end());
      server.set_activities(activities);
      return fakes::FakeResponse::json(nlohmann::json{{"count", activities.size()}}.dump());
    });
    // How many requests of the program's reached the API so far (the control routes not counted).
    server.http().on("GET", "/__control/requests", [this](const fakes::FakeRequest&) {
      std::size_t n = 0;
      for (const auto& r : server.http().requests()) n += !r.path.starts_with("/__control/");
      return fakes::FakeResponse::json(nlohmann::json{{"count", n}}.dump());
    });
  }
};

struct TenantMode {
  fakes::FakeTenantCheckServer server;
  TenantMode() {
    server.http().on("POST", "/__control/answer", [this](const fakes::FakeRequest& r) {
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("body") || !body["body"].is_string())
        return fakes::FakeResponse::json(R"({"error":"expected {\"status\": n, \"body\": text}"})", 400);
      int status = body.value("status", 200);
      server.set_answer(fakes::FakeResponse::json(body["body"].get<std::string>(), status));
      return fakes::FakeResponse::json(R"({"ok":true})");
    });
  }
};

std::optional<fakes::WorkerKey> key_from_env() {
  const char* hex = std::getenv("QUOREL_SERVICE_KEY");
  if (!hex || std::string_view(hex).size() != 64) return std::nullopt;
  fakes::WorkerKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) {
    unsigned v = 0;
    if (std::sscanf(hex + 2 * i, "%2x", &v) != 1) return std::nullopt;
    k[i] = static_cast<std::uint8_t>(v);
  }
  return k;
}

struct WorkerMode {
  fakes::FakeWorkerServer server;
  std::optional<int> register_status;
  explicit WorkerMode(fakes::WorkerKey key) : server(key) {
    server.accept_screens();
    server.http().on("GET", "/__control/journal", [this](const fakes::FakeRequest&) {
      auto out = nlohmann::json::array();
      for (const auto& r : server.received()) {
        out.push_back({{"method", r.method}, {"path", r.path}, {"signature_ok", r.signature_ok}, {"body", r.body}});
      }
      return fakes::FakeResponse::json(out.dump());
    });
  }
  void answer_registrations(int status) {
    // Every registration gets this status; the fake's own answers stay for the other routes.
    server.http().on("POST", "/screens/register", [this, status](const fakes::FakeRequest& r) {
      server.script({fakes::FakeResponse::json(R"({"error":"scripted"})", status)});
      return server.handle_signed(r);
    });
  }
};

struct MobileServiceMode {
  fakes::FakeMobileService service;
  explicit MobileServiceMode(fakes::FakeMobileService::Key key) : service(key) {
    service.http().on("GET", "/__control/journal", [this](const fakes::FakeRequest&) {
      auto out = nlohmann::json::array();
      for (const auto& r : service.received()) {
        out.push_back({{"path", r.path}, {"tenant", r.tenant}, {"signature_ok", r.signature_ok}, {"body", r.body}});
      }
      return fakes::FakeResponse::json(out.dump());
    });
    service.http().on("POST", "/__control/register", [this](const fakes::FakeRequest& r) {
      using A = fakes::FakeMobileService::Answer;
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array())
        return fakes::FakeResponse::json(R"({"error":"expected {\"answers\": [...]}"})", 400);
      std::vector<A> answers;
      for (const auto& a : body["answers"]) {
        const std::string name = a.is_string() ? a.get<std::string>() : "";
        if (name == "link") answers.push_back(A::link);
        else if (name == "conflict") answers.push_back(A::conflict);
        else if (name == "server_error") answers.push_back(A::server_error);
        else if (name == "missing_member") answers.push_back(A::missing_member);
        else if (name == "silence") answers.push_back(A::silence);
        else return fakes::FakeResponse::json(R"({"error":"unknown answer"})", 400);
      }
      service.script_register(std::move(answers));
      return fakes::FakeResponse::json(R"({"ok":true})");
    });
    service.http().on("POST", "/__control/push", [this](const fakes::FakeRequest& r) {
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("status") || !body["status"].is_number_integer())
        return fakes::FakeResponse::json(R"({"error":"expected {\"status\": n}"})", 400);
      service.set_push_status(body["status"].get<int>());
      return fakes::FakeResponse::json(R"({"ok":true})");
    });
  }
};

int run_viewer(const std::vector<std::string>& args) {
  std::string url, password;
  bool silent = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--url" && i + 1 < args.size()) {
      url = args[++i];
    } else if (args[i] == "--password" && i + 1 < args.size()) {
      password = args[++i];
    } else if (args[i] == "--silent") {
      silent = true;
    } else {
      std::cerr << "quorel-fake viewer: unknown argument " << args[i] << "\n";
      return 2;
    }
  }
  auto viewer = fakes::FakeViewer::connect(url, password);
  if (!viewer) {
    print_line({{"end", viewer.error()}});
    return 1;
  }
  for (;;) {
    // Pings come every 8 s: a longer silence is a dead producer.
    auto m = (*viewer)->next(std::chrono::seconds(30));
    if (!m) {
      nlohmann::ordered_json end{{"end", m.error().reason}};
      if (m.error().code) end["code"] = *m.error().code;
      print_line(end);
      return 1;
    }
    nlohmann::ordered_json line{{"t", m->t}, {"message", m->json}};
    if (m->opened) line["opened"] = *m->opened;
    print_line(line);
    if (!silent && m->t == "handshake") (*viewer)->send(R"({"t":"ready"})");
    if (!silent && m->t == "ping") (*viewer)->send(R"({"t":"ka"})");
  }
}

constexpr std::chrono::seconds kPhoneReplyLimit{60};

int run_phone(const std::vector<std::string>& args) {
  std::string url, server_key, login, token, op;
  nlohmann::json params = nlohmann::json::object();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--url" && has_value) {
      url = args[++i];
    } else if (args[i] == "--server-key" && has_value) {
      server_key = args[++i];
    } else if (args[i] == "--login" && has_value) {
      login = args[++i];
    } else if (args[i] == "--token" && has_value) {
      token = args[++i];
    } else if (args[i] == "--op" && has_value) {
      op = args[++i];
    } else if (args[i] == "--params" && has_value) {
      params = nlohmann::json::parse(args[++i], nullptr, false);
      if (!params.is_object()) {
        std::cerr << "quorel-fake phone: --params is not a JSON object\n";
        return 2;
      }
    } else {
      std::cerr << "quorel-fake phone: unknown argument " << args[i] << "\n";
      return 2;
    }
  }
  auto key = fakes::phone_key_from_hex(server_key);
  if (!key) {
    std::cerr << "quorel-fake phone: --server-key needs 64 hexadecimal digits\n";
    return 2;
  }
  auto phone = fakes::FakePhone::connect(url, *key);
  if (!phone) {
    print_line({{"end", phone.error()}});
    return 1;
  }
  if (auto shaken = (*phone)->handshake(); !shaken) {
    print_line({{"end", shaken.error()}});
    return 1;
  }
  auto ended = [](const fakes::PhoneEnd& e) {
    nlohmann::ordered_json end{{"end", e.reason}};
    if (e.code) end["code"] = *e.code;
    print_line(end);
    return 1;
  };
  int id = 0;
  if (!login.empty()) {
    const auto colon = login.find(':');
    const std::string user = login.substr(0, colon);
    const std::string password = colon == std::string::npos ? std::string() : login.substr(colon + 1);
    // A sign-in checks a password hash made with the full work factor: slow in a sanitized build.
    auto reply = (*phone)->call({{"id", ++id}, {"op", "login"}, {"params", {{"username", user}, {"password", password}}}},
                                kPhoneReplyLimit);
    if (!reply) return ended(reply.error());
    print_line({{"login", *reply}});
    if (token.empty() && reply->value("ok", false)) token = (*reply)["result"].value("token", "");
  }
  if (!op.empty()) {
    nlohmann::json request{{"id", ++id}, {"op", op}, {"params", params}};
    if (!token.empty()) request["authorization"] = "Bearer " + token;
    auto reply = (*phone)->call(request, kPhoneReplyLimit);
    if (!reply) return ended(reply.error());
    print_line({{"op", op}, {"reply", *reply}});
  }
  (*phone)->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modes(argv + 1, argv + argc);
  if (!modes.empty() && modes[0] == "viewer") return run_viewer(modes);
  if (!modes.empty() && modes[0] == "phone") return run_phone(modes);
  if (modes.empty()) {
    std::cerr << "usage: quorel-fake MODE... (zuv, tenant-check, ingest, worker [--register-status N] [--relay-url U] [--presence-url U], mobile-service, lila-v4, lila-v6, tds, wecos [--login V], bkds, mebbis, mariadb, update-feed, relay [--port N] [--mobile], presence; or alone: viewer --url U --password P [--silent], phone --url U --server-key HEX [--login U:P] [--token T] [--op OP [--params JSON]])\n";
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::unique_ptr<ZuvMode> zuv;
  std::unique_ptr<TenantMode> tenant;
  std::unique_ptr<test::IngestServer> ingest;
  std::unique_ptr<WorkerMode> worker;
  std::unique_ptr<fakes::FakeLilaServer> lila;
  std::unique_ptr<fakes::FakeHttpServer> lila_control;  // ends before the fake it controls
  std::unique_ptr<fakes::FakeTdsServer> tds;
  std::unique_ptr<fakes::FakeWecosServer> wecos;
  std::unique_ptr<test::MariadbServer> mariadb;
  std::unique_ptr<fakes::FakeBkdsServer> bkds;
  std::unique_ptr<fakes::FakeMebbisServer> mebbis;
  std::unique_ptr<fakes::FakeUpdateFeed> feed;
  std::unique_ptr<fakes::FakeRelay> relay;
  std::unique_ptr<fakes::FakeRelay> presence;
  std::unique_ptr<MobileServiceMode> mobile_service;
  std::string feed_dir;
  std::optional<std::string> worker_relay, worker_presence;
  std::optional<int> worker_register_status;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const auto& m = modes[i];
    if (m == "--register-status" && worker && i + 1 < modes.size()) {
      worker_register_status = std::stoi(modes[++i]);
    } else if (m == "--login" && wecos && i + 1 < modes.size()) {
      wecos->set_login(modes[++i]);
    } else if (m == "--relay-url" && worker && i + 1 < modes.size()) {
      worker_relay = modes[++i];
    } else if (m == "--presence-url" && worker && i + 1 < modes.size()) {
      worker_presence = modes[++i];
    } else if (m == "relay" && !relay) {
      fakes::FakeRelay::Options options;
      for (;;) {
        if (i + 2 < modes.size() && modes[i + 1] == "--port") {
          options.port = static_cast<std::uint16_t>(std::stoi(modes[i + 2]));
          i += 2;
        } else if (i + 1 < modes.size() && modes[i + 1] == "--mobile") {
          options.phones = true;
          i += 1;
        } else {
          break;
        }
      }
      relay = std::make_unique<fakes::FakeRelay>(options);
      auto open = std::make_shared<std::size_t>(0);
      auto phones = std::make_shared<std::size_t>(0);
      relay->on_change([open, phones](const fakes::FakeRelay::Journal& j) {
        for (; *phones < j.phone_peers.size(); ++*phones) {
          print_line({{"relay", "phone"}, {"peer_id", j.phone_peers[*phones]}});
        }
        if (j.producers_open == *open) return;
        *open = j.producers_open;
        print_line({{"relay", "producers_open"},
                    {"count", j.producers_open},
                    {"query", j.producer_queries.empty() ? std::string() : j.producer_queries.back()}});
      });
      print_line({{"mode", "relay"}, {"url", relay->url()}, {"port", relay->port()}});
    } else if (m == "presence" && !presence) {
      presence = std::make_unique<fakes::FakeRelay>();
      auto seen = std::make_shared<std::size_t>(0);
      auto open = std::make_shared<std::size_t>(0);
      auto subscribed = std::make_shared<std::size_t>(0);
      presence->on_change([seen, open, subscribed](const fakes::FakeRelay::Journal& j) {
        if (j.subscribers_open != *subscribed) {
          *subscribed = j.subscribers_open;
          print_line({{"presence", "subscribers"}, {"count", j.subscribers_open}});
        }
        if (j.presence_open != *open) {
          *open = j.presence_open;
          print_line({{"presence", "open"}, {"count", j.presence_open}});
        }
        for (; *seen < j.presence_texts.size(); ++*seen) {
          const auto& query = j.presence_queries.empty() ? std::string() : j.presence_queries.back();
          print_line({{"presence", {{"query", query}, {"text", j.presence_texts[*seen]}}}});
        }
      });
      print_line({{"mode", "presence"}, {"url", presence->url()}, {"control", "http://127.0.0.1:" + std::to_string(presence->port()) + "/__control"}});
    } else if (m == "mobile-service" && !mobile_service) {
      auto key = key_from_env();
      if (!key) {
        std::cerr << "quorel-fake: mobile-service needs QUOREL_SERVICE_KEY (64 hex digits)\n";
        return 2;
      }
      mobile_service = std::make_unique<MobileServiceMode>(*key);
      print_line({{"mode", "mobile-service"},
                  {"url", mobile_service->service.base_url()},
                  {"control", mobile_service->service.base_url() + "/__control"}});
    } else if (m == "worker" && !worker) {
      auto key = key_from_env();
      if (!key) {
        std::cerr << "quorel-fake: worker needs QUOREL_SERVICE_KEY (64 hex digits)\n";
        return 2;
      }
      worker = std::make_unique<WorkerMode>(*key);
      print_line({{"mode", "worker"},
                  {"url", worker->server.base_url()},
                  {"control", worker->server.base_url() + "/__control"}});
    } else if ((m == "lila-v4" || m == "lila-v6") && !lila) {
      lila = std::make_unique<fakes::FakeLilaServer>(m == "lila-v4" ? fakes::FakeLilaServer::Generation::v4
                                                                     : fakes::FakeLilaServer::Generation::v6);
      fakes::seed_lila_fixture(*lila);
      nlohmann::ordered_json line{{"mode", m},
                                  {"url", lila->app_url()},
                                  {"username", "kurum"},
                                  {"password", "lila-parola"},
                                  {"fixture_day", std::string(fakes::kLilaFixtureDay)}};
      if (m == "lila-v4") {
        lila_control = std::make_unique<fakes::FakeHttpServer>();
        lila_control->on("GET", "/__control/recorded", [l = lila.get()](const fakes::FakeRequest&) {
          auto out = nlohmann::json::array();
          for (const auto& h : l->recorded_hours()) {
            out.push_back({{"plan_id", h.plan_id},
                           {"plan_ogrenci_id", h.plan_ogrenci_id},
                           {"student", h.student},
                           {"date", h.date},
                           {"hour", h.hour}});
          }
          return fakes::FakeResponse::json(out.dump());
        });
        lila_control->on("POST", "/__control/hold", [l = lila.get()](const fakes::FakeRequest& r) {
          auto body = nlohmann::json::parse(r.body, nullptr, false);
          if (!body.is_object() || !body.contains("on") || !body["on"].is_boolean())
            return fakes::FakeResponse::json(R"({"error":"expected {\"on\": true|false}"})", 400);
          l->hold(body["on"].get<bool>());
          return fakes::FakeResponse::json(R"({"ok":true})");
        });
        lila_control->on("GET", "/__control/held", [l = lila.get()](const fakes::FakeRequest&) {
          return fakes::FakeResponse::json(nlohmann::json{{"count", l->held()}}.dump());
        });
        line["control"] = lila_control->base_url() + "/__control";
      }
      print_line(line);
    } else if (m == "update-feed" && !feed) {
      char tmpl[] = "/tmp/quorel-feed-XXXXXX";
      if (!::mkdtemp(tmpl)) {
        std::cerr << "quorel-fake: no temporary folder for the feed's certificates\n";
        return 2;
      }
      feed_dir = tmpl;
      auto files = fakes::make_tls_files(feed_dir);
      feed = std::make_unique<fakes::FakeUpdateFeed>(files);
      print_line({{"mode", "update-feed"},
                  {"url", feed->base_url()},
                  {"package_url", feed->package_url()},
                  {"ca_file", files.ca.string()},
                  {"control", feed->base_url() + "/__control"}});
    } else if (m == "zuv" && !zuv) {
      zuv = std::make_unique<ZuvMode>();
      print_line({{"mode", "zuv"},
                  {"url", zuv->server.base_url()},
                  {"username", zuv->server.username()},
                  {"password", zuv->server.password()},
                  {"control", zuv->server.base_url() + "/__control"}});
    } else if (m == "tenant-check" && !tenant) {
      tenant = std::make_unique<TenantMode>();
      print_line({{"mode", "tenant-check"},
                  {"url", tenant->server.url()},
                  {"control", tenant->server.http().base_url() + "/__control"}});
    } else if (m == "tds" && !tds) {
      tds = std::make_unique<fakes::FakeTdsServer>();
      const std::vector<std::string> tables{"dbo.timetable", "dbo.MerSaat", "dbo.personel", "dbo.student"};
      tds->set_databases({{"YOPECK", 5, 0, tables}, {"YOPECK_2023", 6, 0, tables}, {"BASKA", 7, 0, {"dbo.timetable"}}});
      tds->exec("INSERT INTO dbo.MerSaat VALUES (1, '1899-12-30 08:30:00.0000000', '1899-12-30 09:10:00.0000000');"
                "INSERT INTO dbo.personel VALUES (12, 'Ayşe', 'Öğretmen', '12345678901');"
                "INSERT INTO dbo.student VALUES (345, 'Ali', 'Veli', '11111111111');"
                "INSERT INTO dbo.timetable VALUES ('2024-03-05 00:00:00.0000000', 1, 12, 345, 0, NULL, NULL, NULL,"
                " '101', NULL)");
      print_line({{"mode", "tds"},
                  {"host", "127.0.0.1"},
                  {"port", tds->port()},
                  {"server_url", "127.0.0.1:" + std::to_string(tds->port()) + "/" + tds->database()},
                  {"username", tds->user()},
                  {"password", tds->password()}});
    } else if (m == "wecos" && !wecos) {
      wecos = std::make_unique<fakes::FakeWecosServer>();
      wecos->set_students(R"({"aaData":[[1,"Ali Veli","","","","","","","","","","","","","","","","11111111111",""]]})");
      wecos->set_staff(R"({"aaData":[[1,"Ayşe Öğretmen","","","","","","","","","","","","","","","","22222222222",""]]})");
      wecos->set_lessons("05-03-2026",
                         R"({"aaData":[[1,"","05-03-2026","09:30","0","7","Ayşe Öğretmen",[{"OgrAdi":"Ali Veli"}],)"
                         R"("5-A","Matematik","","","","","","","L1"]],"rowAttributes":[{"PerID":7}]})");
      print_line({{"mode", "wecos"}, {"url", wecos->base_url()}, {"wecos_user", "u-123"}, {"krm_kod", "K42"}});
    } else if (m == "bkds" && !bkds) {
      bkds = std::make_unique<fakes::FakeBkdsServer>();
      bkds->http().on("POST", "/__control/rows", [b = bkds.get()](const fakes::FakeRequest& r) {
        auto list = nlohmann::json::parse(r.body, nullptr, false);
        if (!list.is_array()) return fakes::FakeResponse::json(R"({"error":"not a list"})", 400);
        std::vector<fakes::FakeBkdsRow> rows;
        for (const auto& j : list) {
          rows.push_back({j.value("uuid", ""), j.value("full_name", ""), j.value("identity_number", ""),
                          j.value("individual_type", 0), j.value("first_entry", ""), j.value("last_exit", ""),
                          j.value("session_count", 1)});
        }
        b->add_rows(std::move(rows));
        return fakes::FakeResponse::json(R"({"ok":true})");
      });
      bkds->http().on("POST", "/__control/day_delay", [b = bkds.get()](const fakes::FakeRequest& r) {
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        if (!j.is_object() || !j.contains("day") || !j["day"].is_string() || !j.contains("ms") || !j["ms"].is_number_integer())
          return fakes::FakeResponse::json(R"({"error":"want {day, ms}"})", 400);
        b->set_day_delay(j["day"].get<std::string>(), j["ms"].get<int>());
        return fakes::FakeResponse::json(R"({"ok":true})");
      });
      print_line({{"mode", "bkds"},
                  {"site_url", bkds->site_url()},
                  {"api_url", bkds->api_url()},
                  {"refresh_token", bkds->current_refresh_token()},
                  {"control", bkds->site_url() + "/__control"}});
    } else if (m == "mebbis" && !mebbis) {
      mebbis = std::make_unique<fakes::FakeMebbisServer>();
      mebbis->set_teachers({{"22222222222", "Ayşe Öğretmen"}});
      mebbis->set_students({{"11111111111", "Ali Veli"}});
      mebbis->http().on("POST", "/__control/login_delay", [m = mebbis.get()](const fakes::FakeRequest& r) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("ms") || !body["ms"].is_number_integer())
          return fakes::FakeResponse::json(R"({"error":"ms must be an integer"})", 400);
        m->set_login_delay_ms(body["ms"].get<int>());
        return fakes::FakeResponse::json(R"({"ok":true})");
      });
      print_line({{"mode", "mebbis"}, {"url", mebbis->base_url()}, {"control", mebbis->base_url() + "/__control"}});
    } else if (m == "mariadb" && !mariadb) {
      try {
        mariadb = std::make_unique<test::MariadbServer>();
      } catch (const std::exception& e) {
        std::cerr << "quorel-fake: " << e.what() << "\n";
        return 1;
      }
      print_line({{"mode", "mariadb"},
                  {"host", "127.0.0.1"},
                  {"port", mariadb->port()},
                  {"server_url", "127.0.0.1:" + std::to_string(mariadb->port()) + "/ecop"},
                  {"username", std::string(test::MariadbServer::kUser)},
                  {"password", std::string(test::MariadbServer::kPassword)},
                  {"datadir", mariadb->datadir().string()}});
    } else if (m == "ingest" && !ingest) {
      ingest = std::make_unique<test::IngestServer>();
      print_line({{"mode", "ingest"}, {"url", "http://127.0.0.1:" + std::to_string(ingest->port())}});
    } else {
      std::cerr << "quorel-fake: unknown or repeated mode: " << m << "\n";
      return 2;
    }
  }
  // The worker names the relay and presence service of this command line (or the addresses given
  // after it), else a loopback port where nothing listens: no test resolves a name off this machine.
  if (worker) {
    const std::string nowhere = "ws://127.0.0.1:9";
    worker->server.accept_screens(worker_relay.value_or(relay ? relay->url() : nowhere),
                                  worker_presence.value_or(presence ? presence->url() : nowhere));
    // After the screen routes, which would otherwise answer the registrations again.
    if (worker_register_status) worker->answer_registrations(*worker_register_status);
  }
  // The mobile service names the relay and presence service of this command line, whatever the
  // order of the modes.
  if (mobile_service) {
    mobile_service->service.set_addresses(relay ? relay->url() : std::string("wss://relay.invalid"),
                                          presence ? presence->url() : std::string());
  }
  print_line({{"ready", true}});

  // Until a stop signal or the end of standard input (the caller went away).
  std::thread stdin_watch([] {
    char buf[256];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  stdin_watch.detach();
  int sig = 0;
  sigwait(&stop, &sig);
  if (!feed_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(feed_dir, ec);
  }
  return 0;
}
