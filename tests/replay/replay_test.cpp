// Recorded calls of the desktop commands and the web routes, replayed against a fixed database and
// clock: every answer and every refusal must come back byte for byte as it was recorded. The
// recordings are JSON lines beside this file (commands.jsonl, routes.jsonl); a line without an
// answer is a call still to record. With QUOREL_REPLAY_RECORD=1 the test writes what this tree
// answers into the files instead of comparing (run it on the tree whose answers are the
// reference, then read the difference).
//
// What is not the same from one run to the next is normalised, and nothing else: the uuids the
// program makes (version-4 uuids, none of the fixture's) become "<uuid N>" in the order they first
// appear, and a later call's arguments may name them so; date-times of the machine's today (the
// program stamps some rows with the real clock, the fixture's day is 2025-03-10) become "<now>".
#include "core/app.hpp"
#include "db/queries/catalog.hpp"
#include "fakes/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "web_api/fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quorel::test {
namespace {

const std::filesystem::path kReplayDir = QUOREL_REPLAY_DIR;

bool recording() {
  const char* v = std::getenv("QUOREL_REPLAY_RECORD");
  return v && std::string_view(v) == "1";
}

std::vector<nlohmann::ordered_json> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<nlohmann::ordered_json> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    out.push_back(nlohmann::ordered_json::parse(line));
  }
  return out;
}

void write_lines(const std::filesystem::path& path, const std::vector<nlohmann::ordered_json>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& l : lines) out << l.dump() << '\n';
}

// 2025-03-10 12:00 at +03:00.
std::chrono::system_clock::time_point fixture_now() {
  return std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + std::chrono::hours(9);
}

// Makes the run-to-run differences of answers disappear, and puts the uuids seen back into the
// arguments of later calls.
class Normaliser {
 public:
  Normaliser() {
    std::time_t t = std::time(nullptr);
    char utc[11], local[11];
    std::strftime(utc, sizeof utc, "%Y-%m-%d", std::gmtime(&t));
    std::strftime(local, sizeof local, "%Y-%m-%d", std::localtime(&t));
    std::string days = std::string(utc) + "|" + local;
    now_ = std::regex("(" + days + R"()[T ]\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:\d\d)?)");
  }

  std::string text(const std::string& answer) {
    std::string out;
    auto begin = std::sregex_iterator(answer.begin(), answer.end(), uuid_);
    std::size_t at = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
      out.append(answer, at, static_cast<std::size_t>(it->position()) - at);
      auto [found, added] = names_.try_emplace(it->str(), "<uuid " + std::to_string(names_.size() + 1) + ">");
      if (added) values_[found->second] = it->str();
      out += found->second;
      at = static_cast<std::size_t>(it->position() + it->length());
    }
    out.append(answer, at);
    return std::regex_replace(out, now_, "<now>");
  }

  // The arguments with each "<uuid N>" replaced by the uuid it stands for.
  nlohmann::json arguments(const nlohmann::json& args) {
    std::string text = args.dump();
    for (const auto& [name, value] : values_) {
      for (auto p = text.find(name); p != std::string::npos; p = text.find(name, p + value.size()))
        text.replace(p, name.size(), value);
    }
    return nlohmann::json::parse(text);
  }

 private:
  std::regex uuid_{"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"};
  std::regex now_;
  std::map<std::string, std::string> names_;   // uuid -> "<uuid N>"
  std::map<std::string, std::string> values_;  // "<uuid N>" -> uuid
};

// The rows both recordings start from: two educators, three students, a service and the
// built-in lesson kinds, the day's card reads.
void seed(db::Pool& pool) {
  auto c = value_or_fail(pool.acquire());
  auto run = [&](std::string_view sql) {
    auto r = c->execute_batch(sql);
    if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error());
  };
  if (auto r = db::seed_builtin_lesson_kinds(*c); !r) throw std::runtime_error("lesson kinds");
  run("INSERT INTO individuals (uuid, full_name, individual_type) VALUES "
      "('e1', 'Ayşe Öğretmen', 2), ('e2', 'Mehmet Hoca', 2), "
      "('s1', 'Çağla Işık', 1), ('s2', 'Şükrü Gül', 1), ('s3', 'İpek Ünal', 1);"
      "INSERT INTO services (id, name) VALUES (1, 'Sabah');"
      "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
      "server_updated_at) VALUES "
      "('a1', 'e1', 'entry', '2025-03-10T08:55:00+03:00', '2025-03-10T08:55:00+03:00', '2025-03-10T08:55:00+03:00'),"
      "('a2', 's1', 'entry', '2025-03-10T09:02:00+03:00', '2025-03-10T09:02:00+03:00', '2025-03-10T09:02:00+03:00'),"
      "('a3', 's1', 'exit', '2025-03-10T10:01:00+03:00', '2025-03-10T10:01:00+03:00', '2025-03-10T10:01:00+03:00'),"
      "('a4', 'e1', 'exit', '2025-03-10T10:05:00+03:00', '2025-03-10T10:05:00+03:00', '2025-03-10T10:05:00+03:00'),"
      "('a5', 's2', 'entry', '2025-03-11T09:30:00+03:00', '2025-03-11T09:30:00+03:00', '2025-03-11T09:30:00+03:00');");
}

// Compares (or, recording, fills in) one recorded line's outcome.
void settle(nlohmann::ordered_json& line, const char* key, nlohmann::ordered_json got, const std::string& where) {
  const char* other = std::string_view(key) == "answer" ? "refusal" : "answer";
  if (recording()) {
    line.erase(other);
    line[key] = std::move(got);
    return;
  }
  if (!line.contains(key)) {
    ADD_FAILURE() << where << ": answered " << (line.contains(other) ? "the other way" : "a call not recorded yet")
                  << ": " << key << " " << got.dump();
    return;
  }
  EXPECT_EQ(line[key].dump(), got.dump()) << where;
}

TEST(Replay, DesktopCommandsAnswerAsRecorded) {
  ScopedTimeZone tz("Europe/Istanbul");
  ScopedPasswordRounds cheap(kCheapPasswordRounds);
  runtime::Runtime rt{2};
  auto state = std::make_shared<core::AppState>();
  auto clock = std::make_shared<runtime::ManualClock>();
  clock->set_system_now(fixture_now());
  core::AppHandle app{state, std::make_shared<FakeShell>(), rt.executor(), clock};
  TempDir dir;
  auto pool = open_migrated_pool(dir / "quorel.db");
  seed(*pool);

  Normaliser norm;
  auto path = kReplayDir / "commands.jsonl";
  auto lines = read_lines(path);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& line = lines[i];
    // A step of the fixture between calls: from here on the database is open, or the
    // installation's master key (a fixed one) is known.
    if (line.contains("do")) {
      if (line["do"] == "set_master_key") {
        config::Key32 key{};
        for (std::size_t b = 0; b < key.size(); ++b) key[b] = static_cast<std::uint8_t>(b * 7 + 1);
        state->master_key->set(key);
        continue;
      }
      ASSERT_EQ(line["do"], "open_database") << "line " << i + 1;
      state->pool->set(pool);
      continue;
    }
    const std::string command = line["command"];
    const std::string where = "line " + std::to_string(i + 1) + " " + command;
    auto reply = call_command(app, command, norm.arguments(line.value("args", nlohmann::json::object())));
    if (reply) {
      settle(line, "answer", norm.text(*reply), where);
    } else {
      settle(line, "refusal", nlohmann::ordered_json::parse(norm.text(reply.error().value().dump())), where);
    }
  }
  rt.shutdown();
  if (recording()) write_lines(path, lines);
}

class ReplayRoutes : public WebServerTest {};

TEST_F(ReplayRoutes, WebRoutesAnswerAsRecorded) {
  ScopedTimeZone tz("Europe/Istanbul");
  ScopedPasswordRounds cheap(kCheapPasswordRounds);
  clock_->set_system_now(fixture_now());
  seed(*pool_);
  add_user("mudur", "Müdür Bey", "parola");
  const std::string cookie = "quorel_session=" + sign_in("mudur", "parola");

  Normaliser norm;
  auto path = kReplayDir / "routes.jsonl";
  auto lines = read_lines(path);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& line = lines[i];
    const std::string route = line["route"];
    const std::string where = "line " + std::to_string(i + 1) + " " + route;
    auto body = norm.arguments(line.value("body", nlohmann::json::object()));
    auto res = post_json("/api/" + route, body.dump(), {{"Cookie", cookie}});
    nlohmann::ordered_json got = {{"status", res.status}, {"body", norm.text(res.body)}};
    settle(line, "answer", std::move(got), where);
  }
  if (recording()) write_lines(path, lines);
}

}  // namespace
}  // namespace quorel::test
