// quorel-fake: the loopback fakes of outside servers as one program, for tests that drive the
// real quorel from outside (the browser tests). Each mode named on the command line starts one
// fake on 127.0.0.1 and prints one JSON line with its addresses; the program then runs until
// SIGINT, SIGTERM or the end of its standard input.
//
//   quorel-fake zuv [tenant-check] [ingest]
//
// zuv           a Zuv server (user "kurum", password "gizli-parola") with a control API on the
//               same address: POST /__control/individuals and /__control/activities with a JSON
//               list of records add them while it runs, so the program's pollers find them.
// tenant-check  the tenant lookup ("no_match" until POST /__control/answer {"status", "body"}).
// ingest        the crash-report ingest service; it answers 200 to everything.
#include "db/activity.hpp"
#include "db/queries/people.hpp"
#include "fakes/ingest_server.hpp"
#include "fakes/tenant_check_server.hpp"
#include "fakes/zuv_server.hpp"
#include "util/json.hpp"
#include "wire/json.hpp"

#include <csignal>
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modes(argv + 1, argv + argc);
  if (modes.empty()) {
    std::cerr << "usage: quorel-fake MODE... (zuv, tenant-check, ingest)\n";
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
  for (const auto& m : modes) {
    if (m == "zuv" && !zuv) {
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
    } else if (m == "ingest" && !ingest) {
      ingest = std::make_unique<test::IngestServer>();
      print_line({{"mode", "ingest"}, {"url", "http://127.0.0.1:" + std::to_string(ingest->port())}});
    } else {
      std::cerr << "quorel-fake: unknown or repeated mode: " << m << "\n";
      return 2;
    }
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
  return 0;
}
