// quorel-fake: the loopback fakes of outside servers as one program, for trying the program
// without the real servers and for tests that drive the real quorel from outside. Each mode
// named on the command line starts one fake on 127.0.0.1; once all have started, each prints one
// JSON line with its addresses, then {"ready":true}. `quorel-fake --help` tells the modes, their
// options and their control APIs (kHelp below).
#include "db/activity.hpp"
#include "db/queries/people.hpp"
#include "fakes/bkds_server.hpp"
#include "fakes/demo_institution.hpp"
#include "fakes/ingest_server.hpp"
#include "fakes/mebbis_people.hpp"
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
#include "util/calendar.hpp"
#include "util/json.hpp"
#include "wire/json.hpp"

#include <boost/system/system_error.hpp>
#include <fmt/chrono.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <expected>
#include <stdexcept>
#include <thread>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quorel;

namespace {

constexpr std::string_view kHelp = R"(usage: quorel-fake [--exit-on-stdin-eof] MODE [MODE OPTIONS]...
       quorel-fake viewer ... | phone ... | --help

Starts the named fakes on 127.0.0.1 and runs until SIGINT or SIGTERM. Once every mode has
started, each prints one JSON line with its addresses ("url"; "control" is its control API's
base), then {"ready":true}. A mode that cannot start ends the program with status 1 and a line
saying why, before anything is printed on standard output ("MODE cannot start on port N (MODE
--port N): …" when its port is taken or refused); a wrong command line ends it with 2.
--exit-on-stdin-eof: also end when standard input ends (a caller that went away).

Modes (the control APIs answer JSON; POST bodies are JSON):
  Every mode takes --port N: its server on 127.0.0.1:N (0, the default: any free port).

  zuv [--port N] [--demo [--readings FILE]]
      a Zuv server (user "kurum", password "gizli-parola"). --demo: a believable institution,
      40 students and 6 educators with Turkish names and the entries and exits of one working day
      (08:00-20:00 at +03:00): today's so far from 10:00 on, else the last working day's, named
      as "demo_day" (YYYY-MM-DD) and "demo_day_is_today"; then, in the working hours
      ("demo_hours"; "demo_open_now": whether the start fell in them), a new entry or exit every
      30-60 s, no entry in the day's last 50 minutes ("demo_entries_until") nor of someone who
      left over an hour before; once they end, those still in ("demo_inside" at the start) leave,
      one every 10-30 s, and nobody comes until the next working day's hours begin
      ("demo_next_open"; public holidays of a fixed date are no working days, "demo_holidays":
      "YYYY-MM-DD, name" of those until then, joined by "; "). "demo_today" and "demo_time" are
      the start on its clock (+03:00).
      --readings FILE: every reading it serves is kept in FILE (one JSON record a line), and a
      start on the same FILE goes on from them: when some fall in the day shown, that day is
      those alone (scripts/demo keeps the file in the trial's folder).
      POST /__control/individuals  [{uuid, full_name, individual_type (1 student, 2 educator)}]
      POST /__control/activities   [{uuid, individual_uuid, activity_type ("entry"|"exit"),
                                     activity_time, created_at, updated_at (RFC 3339)}]
          add records while it runs, so the program's pollers find them ({"count": total});
          the list serves them in the order added (ordering=-id: the last added first) or
          newest activity_time first; with ?arrived=earlier they are listed as come before
          every record held (ordering=-id: after them);
      GET  /__control/requests     how many requests its API received ({"count"}).
  tenant-check [--port N] [--demo]
      the institution lookup: "no_match" until told otherwise (--demo: the demo institution).
      POST /__control/answer {"status": HTTP status, "body": the answer's text}.
  worker [--port N] [--register-status N] [--relay-url U] [--presence-url U]
      the maker's worker service with its screen routes and every institution's configuration
      (PUT /tenants/T/config), checking signatures with the key of
      QUOREL_SERVICE_KEY (64 hex digits). --register-status: every screen registration answers
      N. Its screen replies name --relay-url/--presence-url, else the relay and presence modes
      of this command line, else a loopback port where nothing listens.
      GET  /__control/journal  what it received [{method, path, signature_ok, body}].
  ingest [--port N]
      the crash-report ingest service; it answers 200 to everything.
  update-feed [--port N]
      an HTTPS update feed (certificates made with openssl in a fresh temporary folder, whose
      authority is printed as "ca_file").
      POST /__control/manifest (its body is served as the manifest),
      POST /__control/package?pieces=N (its body is the package, sent in N pieces).
  relay [--port N] [--mobile]
      the maker's screen relay (WebSocket): producers at /ws?code=C&role=producer&token=T,
      viewers at /ws?code=C&role=consumer, passed between them. Prints
      {"relay":"producers_open","count":N,"query":Q} whenever a producer link opens or ends.
      --mobile: the consumers are phones of the mobile companion, each printed as
      {"relay":"phone","peer_id":...}.
  presence [--port N]
      the presence service (WebSocket): /publish?code=C, each state printed as
      {"presence":{"query":...,"text":...}}; screens subscribe at /subscribe?code=C.
      POST /__control/send?code=C  sends its body to the subscribers ({"sent":N}).
  mobile-service [--port N]
      the maker's mobile service: /mobile/register and /push/notify, refused 401 unless signed
      with the key of QUOREL_SERVICE_KEY; registrations name this command line's relay and
      presence.
      GET  /__control/journal; POST /__control/register {"answers":["link"|"conflict"|
      "server_error"|"missing_member"|"silence",...]} scripts the next registrations;
      POST /__control/push {"status":N} the push answers.
  lila-v4, lila-v6 [--port N]
      a Lila server of either generation (user "kurum", password "lila-parola") with the Lila
      tests' fixture ("fixture_day" is a day with lessons). lila-v4 has its control API on an
      address of its own: GET /__control/recorded (the lesson hours written),
      POST /__control/hold {"on":bool} (hold every answer), GET /__control/held ({"count"}).
  tds [--port N]
      a SQL Server stand-in speaking TDS 7.4 (user "yopeck", password "yopeck-parola") with the
      Yo-Peck databases "YOPECK" and "YOPECK_2023".
  wecos [--port N] [--login deleted|no_code|never]
      a WEÇOS web application (session cookies wecos_user "u-123", krm_kod "K42") whose sign-in
      page "/?act=login" signs in after 300 ms (--login: a sign-in page that never does).
  bkds [--port N]
      a BKDS site and API (the API under "/api"), refresh token "ref-1" rotated on each refresh.
      POST /__control/rows [{uuid, full_name, identity_number, individual_type, first_entry,
      last_exit, session_count}] adds daily-activity rows; POST /__control/day_delay {"day", "ms"}
      answers that day's daily activity ms late (0: at once).
  mebbis [--port N] [--demo] [--educators N] [--students N]
      a MEBBİS site: "/" moves on to "/main.aspx" after 300 ms; one educator "Ayşe Öğretmen"
      and one student "Ali Veli" unless told. --educators and --students: that many rows
      (0 to 1500), Turkish names, each different, with valid T.C. identity numbers; --demo:
      zuv --demo's institution as the ministry lists it (9 educators and 54 students unless
      told): its six educators and its students but one, who has left, among others.
      POST /__control/login_delay {"ms":N} (-1: a sign-in that never finishes).
  mariadb [--port N]
      a scratch MariaDB server (Debian's mariadbd) with the eÇop database "ecop" and the user
      "ecop"; removed when quorel-fake ends.

QUOREL_FAKE_CLOCK (an RFC 3339 instant): the demo modes' clock reads it at the start and runs on
from there at the real pace.

Clients (alone on the command line):
  viewer --url WS_URL --password P [--silent]
      a display screen's viewer: prints every message as a JSON line, payloads decrypted under
      "opened"; answers the handshake with "ready" and each ping with "ka" unless --silent.
      Exits 1 when the socket ends, printing {"end":...}.
  phone --url WS_URL --server-key HEX [--login USER:PASSWORD] [--token T] [--op OP [--params JSON]]
      a phone of the mobile companion: handshakes, signs in with --login, then calls OP with
      the sign-in's token (or --token) as bearer, printing each reply. Exits 1 when the socket
      ends or a reply does not come within 60 s.
)";


// Several modes' watchers print from threads of their own: a line goes out whole, under one
// lock, or two of them can run together on one line and neither parses.
void print_line(const nlohmann::ordered_json& j) {
  static std::mutex out;
  const std::string line = j.dump() + "\n";
  std::lock_guard lock(out);
  std::cout << line << std::flush;  // flushed: the caller reads it while we run
}

// The demo's clock: the real one, or one that read QUOREL_FAKE_CLOCK (an RFC 3339 instant) when
// the program started and runs on from there at the real pace, so that a test sees the working
// day, or the closed hours, whatever the hour it runs at.
class DemoClock {
 public:
  static std::expected<DemoClock, std::string> from_environment() {
    DemoClock clock;
    const char* text = std::getenv("QUOREL_FAKE_CLOCK");
    if (!text || !*text) return clock;
    std::string why;
    auto at = util::parse_rfc3339(text, &why);
    if (!at) return std::unexpected("QUOREL_FAKE_CLOCK: " + why);
    clock.start_ = std::chrono::time_point_cast<std::chrono::system_clock::duration>(at->instant);
    clock.set_ = true;
    return clock;
  }
  std::chrono::system_clock::time_point now() const {
    if (!set_) return std::chrono::system_clock::now();
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::steady_clock::now() - began_);
  }

 private:
  bool set_ = false;
  std::chrono::system_clock::time_point start_{};
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

// The readings an earlier demo kept in FILE (none when there is no FILE yet); a line that is no
// reading refuses the start, naming it.
std::vector<db::Activity> kept_readings(const std::string& path) {
  std::vector<db::Activity> out;
  std::ifstream file(path);
  std::string line;
  for (int n = 1; std::getline(file, line); ++n) {
    if (line.empty()) continue;
    auto a = wire::read_text<db::Activity>(line);
    if (!a) throw std::runtime_error("--readings " + path + ":" + std::to_string(n) + ": " + a.error().text());
    out.push_back(std::move(*a));
  }
  return out;
}

// The Zuv fake with the records added so far.
struct ZuvMode {
  fakes::FakeZuvServer server;
  std::mutex mu;
  std::vector<db::Individual> people;
  std::vector<db::Activity> activities;
  // The demo's readings made while it runs, on a thread of their own.
  std::unique_ptr<fakes::DemoLiveReadings> live;
  std::condition_variable live_wake;
  bool stopping = false;
  std::thread live_thread;

  // The institution's people and its day's entries and exits, before the program asks; then a
  // new reading once or twice a minute.
  void seed_demo(const fakes::DemoInstitution& demo, DemoClock clock, std::string readings_file = {}) {
    std::lock_guard lk(mu);
    if (!readings_file.empty()) {
      // What a later start goes on from: every reading served, the day's and then each new one.
      std::ofstream file(readings_file, std::ios::trunc);
      for (const auto& a : demo.activities) file << wire::write(a) << "\n";
      if (!file.flush()) throw std::runtime_error("--readings " + readings_file + ": cannot be written");
    }
    server.set_account(7, demo.name);
    people = demo.people;
    activities = demo.activities;
    server.set_individuals(people);
    server.set_activities(activities);
    live = std::make_unique<fakes::DemoLiveReadings>(demo);
    live_thread = std::thread([this, clock, readings_file] {
      std::unique_lock lk(mu);
      while (!live_wake.wait_for(lk, live->pause(clock.now()), [this] { return stopping; })) {
        auto reading = live->next(clock.now());
        if (!reading) continue;
        if (!readings_file.empty()) std::ofstream(readings_file, std::ios::app) << wire::write(*reading) << "\n" << std::flush;
        activities.push_back(std::move(*reading));
        server.set_activities(activities);
      }
    });
  }

  ~ZuvMode() {
    {
      std::lock_guard lk(mu);
      stopping = true;
    }
    live_wake.notify_all();
    if (live_thread.joinable()) live_thread.join();
  }

  explicit ZuvMode(std::uint16_t port) : server("kurum", "gizli-parola", "127.0.0.1", port) {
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
      // "?arrived=earlier": records the server numbered before those it holds but lists only now
      // (two uploads committed out of the order of their ids).
      const bool earlier = r.query == "arrived=earlier";
      activities.insert(earlier ? activities.begin() : activities.end(), added->begin(), added->end());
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
  explicit TenantMode(std::uint16_t port) : server(port) {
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
  WorkerMode(fakes::WorkerKey key, std::uint16_t port) : server(key, port) {
    server.accept_screens();
    // The institution's relay and presence addresses, for whichever institution the program set up.
    server.http().on("PUT", "/tenants/*", [this](const fakes::FakeRequest& r) {
      if (!r.path.ends_with("/config") || std::count(r.path.begin(), r.path.end(), '/') != 3)
        return fakes::FakeResponse{404, {}, "not found"};
      return server.handle_signed(r);
    });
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
  MobileServiceMode(fakes::FakeMobileService::Key key, std::uint16_t port) : service(key, port) {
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

// One mode of the command line with its options, as given.
struct PlannedMode {
  std::string name;
  std::map<std::string, std::string> options;  // "--port" -> "8000"; a flag maps to ""
};

// The options each mode takes (true: with a value).
const std::map<std::string, std::map<std::string, bool>>& mode_options() {
  static const std::map<std::string, std::map<std::string, bool>> table = {
      {"zuv", {{"--port", true}, {"--demo", false}, {"--readings", true}}},
      {"tenant-check", {{"--port", true}, {"--demo", false}}},
      {"worker", {{"--port", true}, {"--register-status", true}, {"--relay-url", true}, {"--presence-url", true}}},
      {"relay", {{"--port", true}, {"--mobile", false}}},
      {"wecos", {{"--port", true}, {"--login", true}}},
      {"ingest", {{"--port", true}}},
      {"mobile-service", {{"--port", true}}},
      {"lila-v4", {{"--port", true}}},
      {"lila-v6", {{"--port", true}}},
      {"tds", {{"--port", true}}},
      {"bkds", {{"--port", true}}},
      {"mebbis", {{"--port", true}, {"--demo", false}, {"--educators", true}, {"--students", true}}},
      {"mariadb", {{"--port", true}}},
      {"update-feed", {{"--port", true}}},
      {"presence", {{"--port", true}}},
  };
  return table;
}

std::optional<std::uint16_t> port_number(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long v = std::stoul(text);
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The command line as modes with their options; the error text of a wrong one.
std::expected<std::vector<PlannedMode>, std::string> plan_modes(const std::vector<std::string>& args,
                                                                bool& exit_on_stdin_eof) {
  std::vector<PlannedMode> plan;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--exit-on-stdin-eof") {
      exit_on_stdin_eof = true;
      continue;
    }
    if (a.starts_with("--")) {
      if (plan.empty()) return std::unexpected("option " + a + " before any mode");
      const auto& known = mode_options().at(plan.back().name);
      auto o = known.find(a);
      if (o == known.end()) return std::unexpected("mode " + plan.back().name + " has no option " + a);
      std::string value;
      if (o->second) {
        if (i + 1 >= args.size()) return std::unexpected(a + " needs a value");
        value = args[++i];
      }
      if ((a == "--educators" || a == "--students") &&
          (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
           std::stoul(value) > fakes::kMebbisMostRows)) {
        return std::unexpected(a + ": not a number from 0 to " + std::to_string(fakes::kMebbisMostRows) + ": " + value);
      }
      if ((a == "--port" && !port_number(value)) ||
          (a == "--register-status" && (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                                        value.size() > 3))) {
        return std::unexpected(a + ": not a number: " + value);
      }
      plan.back().options[a] = value;
      continue;
    }
    if (!mode_options().contains(a)) return std::unexpected("unknown mode: " + a);
    const bool lila = a.starts_with("lila-");
    for (const auto& m : plan) {
      if (m.name == a || (lila && m.name.starts_with("lila-"))) return std::unexpected("repeated mode: " + a);
    }
    plan.push_back({a, {}});
  }
  if (plan.empty()) return std::unexpected(std::string("no mode named"));
  for (const auto& m : plan) {
    if ((m.name == "worker" || m.name == "mobile-service") && !key_from_env()) {
      return std::unexpected(m.name + " needs QUOREL_SERVICE_KEY (64 hex digits)");
    }
  }
  return plan;
}

std::optional<std::string> option(const PlannedMode& m, const std::string& name) {
  auto it = m.options.find(name);
  if (it == m.options.end()) return std::nullopt;
  return it->second;
}

std::uint16_t port_option(const PlannedMode& m) {
  auto p = option(m, "--port");
  return p ? *port_number(*p) : 0;
}

// Why a mode failed for want of its port (taken, not allowed or not there), else nothing: the
// caller then needs the port and the option that chose it, which the socket's own text does not
// name. Boost's text ends in where it was thrown, of no use to the caller.
std::optional<std::string> port_refusal(const std::exception& e) {
  int value = 0;
  if (const auto* b = dynamic_cast<const boost::system::system_error*>(&e)) {
    if (b->code().category() != boost::system::system_category()) return std::nullopt;
    value = b->code().value();
  } else if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    if (s->code().category() != std::generic_category() && s->code().category() != std::system_category())
      return std::nullopt;
    value = s->code().value();
  }
  if (value != EADDRINUSE && value != EACCES && value != EADDRNOTAVAIL) return std::nullopt;
  std::string text = e.what();
  if (auto where = text.find(" [system:"); where != std::string::npos) text.erase(where);
  return text;
}

constexpr std::string_view kUsage =
    "usage: quorel-fake [--exit-on-stdin-eof] MODE [MODE OPTIONS]...  (quorel-fake --help lists the modes)\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kHelp;
    return 0;
  }
  if (!args.empty() && args[0] == "viewer") return run_viewer(args);
  if (!args.empty() && args[0] == "phone") return run_phone(args);
  bool exit_on_stdin_eof = false;
  auto plan = plan_modes(args, exit_on_stdin_eof);
  if (!plan) {
    std::cerr << "quorel-fake: " << plan.error() << "\n" << kUsage;
    return 2;
  }
  const auto clock = DemoClock::from_environment();
  if (!clock) {
    std::cerr << "quorel-fake: " << clock.error() << "\n";
    return 2;
  }
  const DemoClock demo_clock = *clock;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string feed_dir;
  // The feed's certificates go with the program, whichever way it ends (after the fakes).
  struct FeedDirRemoval {
    std::string& dir;
    ~FeedDirRemoval() {
      if (dir.empty()) return;
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } feed_dir_removal{feed_dir};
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
  std::optional<std::string> worker_relay, worker_presence;
  std::optional<int> worker_register_status;
  // Printed once every mode has started, so no caller sees a half-started set.
  std::vector<nlohmann::ordered_json> lines;
  std::string starting;
  std::uint16_t starting_port = 0;
  try {
    for (const auto& pm : *plan) {
      const std::string& m = pm.name;
      starting = m;
      starting_port = port_option(pm);
      if (m == "relay") {
        fakes::FakeRelay::Options options;
        options.port = port_option(pm);
        options.phones = option(pm, "--mobile").has_value();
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
        lines.push_back({{"mode", "relay"}, {"url", relay->url()}, {"port", relay->port()}});
      } else if (m == "presence") {
        fakes::FakeRelay::Options options;
        options.port = port_option(pm);
        presence = std::make_unique<fakes::FakeRelay>(options);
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
        lines.push_back({{"mode", "presence"}, {"url", presence->url()}, {"control", "http://127.0.0.1:" + std::to_string(presence->port()) + "/__control"}});
      } else if (m == "mobile-service") {
        auto key = key_from_env();
        if (!key) throw std::runtime_error("no QUOREL_SERVICE_KEY");
        mobile_service = std::make_unique<MobileServiceMode>(*key, port_option(pm));
        lines.push_back({{"mode", "mobile-service"},
                    {"url", mobile_service->service.base_url()},
                    {"control", mobile_service->service.base_url() + "/__control"}});
      } else if (m == "worker") {
        auto key = key_from_env();
        if (!key) throw std::runtime_error("no QUOREL_SERVICE_KEY");
        worker = std::make_unique<WorkerMode>(*key, port_option(pm));
        if (auto v = option(pm, "--register-status")) worker_register_status = std::stoi(*v);
        worker_relay = option(pm, "--relay-url");
        worker_presence = option(pm, "--presence-url");
        lines.push_back({{"mode", "worker"},
                    {"url", worker->server.base_url()},
                    {"control", worker->server.base_url() + "/__control"}});
      } else if (m == "lila-v4" || m == "lila-v6") {
        lila = std::make_unique<fakes::FakeLilaServer>(
            m == "lila-v4" ? fakes::FakeLilaServer::Generation::v4 : fakes::FakeLilaServer::Generation::v6, "", "kurum",
            "lila-parola", port_option(pm));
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
        lines.push_back(line);
      } else if (m == "update-feed") {
        char tmpl[] = "/tmp/quorel-feed-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary folder for the feed's certificates");
        feed_dir = tmpl;
        auto files = fakes::make_tls_files(feed_dir);
        feed = std::make_unique<fakes::FakeUpdateFeed>(files, port_option(pm));
        lines.push_back({{"mode", "update-feed"},
                    {"url", feed->base_url()},
                    {"package_url", feed->package_url()},
                    {"ca_file", files.ca.string()},
                    {"control", feed->base_url() + "/__control"}});
      } else if (m == "zuv") {
        zuv = std::make_unique<ZuvMode>(port_option(pm));
        nlohmann::ordered_json line{{"mode", "zuv"},
                                    {"url", zuv->server.base_url()},
                                    {"username", zuv->server.username()},
                                    {"password", zuv->server.password()},
                                    {"control", zuv->server.base_url() + "/__control"}};
        if (option(pm, "--demo")) {
          const auto now = demo_clock.now();
          const auto readings_file = option(pm, "--readings").value_or("");
          std::vector<db::Activity> earlier;
          if (!readings_file.empty()) earlier = kept_readings(readings_file);
          const auto demo = fakes::demo_institution_going_on(now, earlier);
          zuv->seed_demo(demo, demo_clock, readings_file);
          line["demo_day"] = fmt::format("{:%F}", std::chrono::sys_days(demo.day));
          line["demo_day_is_today"] = demo.day_is_today;
          line["demo_hours"] = fmt::format("{:%H:%M}-{:%H:%M}", demo.workday.start, demo.workday.end);
          line["demo_open_now"] = fakes::demo_open_at(demo.workday, now);
          // What the demo's printout tells of the hours to come, on the institution's clock: the
          // moment, who is in, when the entries of the day stop, the day the next working hours
          // begin and the public holidays before it.
          const auto local = std::chrono::floor<std::chrono::seconds>(now) + std::chrono::hours(3);
          const auto today = std::chrono::floor<std::chrono::days>(local);
          line["demo_today"] = fmt::format("{:%F}", today);
          line["demo_time"] = fmt::format("{:%H:%M}", std::chrono::floor<std::chrono::minutes>(local - today));
          line["demo_inside"] = fakes::demo_inside_count(demo);
          line["demo_entries_until"] = fmt::format("{:%H:%M}", demo.workday.end - fakes::kDemoShortestStay);
          const std::chrono::sys_days next_open = fakes::demo_next_open(demo.workday, now);
          line["demo_next_open"] = fmt::format("{:%F}", next_open);
          std::string holidays;
          for (auto d = today; d < next_open; d += std::chrono::days(1)) {
            if (auto name = fakes::demo_public_holiday(std::chrono::year_month_day{d}))
              holidays += fmt::format("{}{:%F}, {}", holidays.empty() ? "" : "; ", d, *name);
          }
          if (!holidays.empty()) line["demo_holidays"] = holidays;
        }
        lines.push_back(line);
      } else if (m == "tenant-check") {
        tenant = std::make_unique<TenantMode>(port_option(pm));
        if (option(pm, "--demo")) {
          const auto demo = fakes::demo_institution(demo_clock.now());
          tenant->server.set_answer(fakes::FakeTenantCheckServer::single(demo.name, demo.mernis_code));
        }
        lines.push_back({{"mode", "tenant-check"},
                    {"url", tenant->server.url()},
                    {"control", tenant->server.http().base_url() + "/__control"}});
      } else if (m == "tds") {
        tds = std::make_unique<fakes::FakeTdsServer>("yopeck", "yopeck-parola", "YOPECK", fakes::TdsEncryption::offered,
                                                     port_option(pm));
        const std::vector<std::string> tables{"dbo.timetable", "dbo.MerSaat", "dbo.personel", "dbo.student"};
        tds->set_databases({{"YOPECK", 5, 0, tables}, {"YOPECK_2023", 6, 0, tables}, {"BASKA", 7, 0, {"dbo.timetable"}}});
        tds->exec("INSERT INTO dbo.MerSaat VALUES (1, '1899-12-30 08:30:00.0000000', '1899-12-30 09:10:00.0000000');"
                  "INSERT INTO dbo.personel VALUES (12, 'Ayşe', 'Öğretmen', '12345678901');"
                  "INSERT INTO dbo.student VALUES (345, 'Ali', 'Veli', '11111111111');"
                  "INSERT INTO dbo.timetable VALUES ('2024-03-05 00:00:00.0000000', 1, 12, 345, 0, NULL, NULL, NULL,"
                  " '101', NULL)");
        lines.push_back({{"mode", "tds"},
                    {"host", "127.0.0.1"},
                    {"port", tds->port()},
                    {"server_url", "127.0.0.1:" + std::to_string(tds->port()) + "/" + tds->database()},
                    {"username", tds->user()},
                    {"password", tds->password()}});
      } else if (m == "wecos") {
        wecos = std::make_unique<fakes::FakeWecosServer>("u-123", "K42", port_option(pm));
        if (auto login = option(pm, "--login")) wecos->set_login(*login);
        wecos->set_students(R"({"aaData":[[1,"Ali Veli","","","","","","","","","","","","","","","","11111111111",""]]})");
        wecos->set_staff(R"({"aaData":[[1,"Ayşe Öğretmen","","","","","","","","","","","","","","","","22222222222",""]]})");
        wecos->set_lessons("05-03-2026",
                           R"({"aaData":[[1,"","05-03-2026","09:30","0","7","Ayşe Öğretmen",[{"OgrAdi":"Ali Veli"}],)"
                           R"("5-A","Matematik","","","","","","","L1"]],"rowAttributes":[{"PerID":7}]})");
        lines.push_back({{"mode", "wecos"}, {"url", wecos->base_url()}, {"wecos_user", "u-123"}, {"krm_kod", "K42"}});
      } else if (m == "bkds") {
        bkds = std::make_unique<fakes::FakeBkdsServer>("ref-1", "rem-42", port_option(pm));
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
        lines.push_back({{"mode", "bkds"},
                    {"site_url", bkds->site_url()},
                    {"api_url", bkds->api_url()},
                    {"refresh_token", bkds->current_refresh_token()},
                    {"control", bkds->site_url() + "/__control"}});
      } else if (m == "mebbis") {
        mebbis = std::make_unique<fakes::FakeMebbisServer>(port_option(pm));
        const bool demo = option(pm, "--demo").has_value();
        const auto educators = option(pm, "--educators");
        const auto students = option(pm, "--students");
        std::size_t teacher_rows = 1, student_rows = 1;
        if (demo || educators || students) {
          teacher_rows = educators ? std::stoul(*educators) : demo ? fakes::kMebbisDemoEducators : 0;
          student_rows = students ? std::stoul(*students) : demo ? fakes::kMebbisDemoStudents : 0;
          auto lists = fakes::mebbis_lists(teacher_rows, student_rows, demo);
          mebbis->set_teachers(std::move(lists.teachers));
          mebbis->set_students(std::move(lists.students));
        } else {
          mebbis->set_teachers({{"22222222222", "Ayşe Öğretmen"}});
          mebbis->set_students({{"11111111111", "Ali Veli"}});
        }
        mebbis->http().on("POST", "/__control/login_delay", [m = mebbis.get()](const fakes::FakeRequest& r) {
          auto body = nlohmann::json::parse(r.body, nullptr, false);
          if (!body.is_object() || !body.contains("ms") || !body["ms"].is_number_integer())
            return fakes::FakeResponse::json(R"({"error":"ms must be an integer"})", 400);
          m->set_login_delay_ms(body["ms"].get<int>());
          return fakes::FakeResponse::json(R"({"ok":true})");
        });
        lines.push_back({{"mode", "mebbis"},
                         {"url", mebbis->base_url()},
                         {"control", mebbis->base_url() + "/__control"},
                         {"educators", teacher_rows},
                         {"students", student_rows}});
      } else if (m == "mariadb") {
        test::MariadbOptions options;
        options.port = port_option(pm);
        mariadb = std::make_unique<test::MariadbServer>(options);
        lines.push_back({{"mode", "mariadb"},
                    {"host", "127.0.0.1"},
                    {"port", mariadb->port()},
                    {"server_url", "127.0.0.1:" + std::to_string(mariadb->port()) + "/ecop"},
                    {"username", std::string(test::MariadbServer::kUser)},
                    {"password", std::string(test::MariadbServer::kPassword)},
                    {"datadir", mariadb->datadir().string()}});
      } else if (m == "ingest") {
        ingest = std::make_unique<test::IngestServer>(200, port_option(pm));
        lines.push_back({{"mode", "ingest"}, {"url", "http://127.0.0.1:" + std::to_string(ingest->port())}});
      }
    }
    // The worker names the relay and presence service of this command line (or the addresses
    // given after it), else a loopback port where nothing listens: no test resolves a name off
    // this machine.
    starting = "worker";
    starting_port = 0;
    if (worker) {
      const std::string nowhere = "ws://127.0.0.1:9";
      worker->server.accept_screens(worker_relay.value_or(relay ? relay->url() : nowhere),
                                    worker_presence.value_or(presence ? presence->url() : nowhere));
      // After the screen routes, which would otherwise answer the registrations again.
      if (worker_register_status) worker->answer_registrations(*worker_register_status);
    }
    // The mobile service names the relay and presence service of this command line, whatever
    // the order of the modes.
    if (mobile_service) {
      mobile_service->service.set_addresses(relay ? relay->url() : std::string("wss://relay.invalid"),
                                            presence ? presence->url() : std::string());
    }
  } catch (const std::exception& e) {
    if (auto why = port_refusal(e)) {
      // One line a caller can act on: the mode, the port and the option that set it.
      if (starting_port != 0)
        std::cerr << "quorel-fake: " << starting << " cannot start on port " << starting_port << " (" << starting
                  << " --port " << starting_port << "): " << *why << "\n";
      else
        std::cerr << "quorel-fake: " << starting << " cannot start on a free port (" << starting
                  << " --port 0): " << *why << "\n";
      return 1;
    }
    std::cerr << "quorel-fake: " << starting << " cannot start: " << e.what() << "\n";
    return 1;
  }
  for (const auto& line : lines) print_line(line);
  print_line({{"ready", true}});

  if (exit_on_stdin_eof) {
    // The caller went away when its end of standard input closes.
    std::thread stdin_watch([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    });
    stdin_watch.detach();
  }
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
