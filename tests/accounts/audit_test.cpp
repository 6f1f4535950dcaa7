// The audit writer: sealed lines in the month's file, opened again with the key.
#include "core/events.hpp"
#include "audit/writer.hpp"
#include "db/log_capture.hpp"
#include "db/secrets.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/test_support.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace quorel;
using namespace std::chrono;

namespace {

const config::Key32 kAuditKey = [] {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
  return k;
}();

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::istringstream in(test::read_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Opens one line as a reader of the log would: base64, nonce in front, AES-256-GCM.
std::string open_line(const std::string& line, const config::Key32& key) {
  auto bytes = util::base64_decode(line);
  if (!bytes || bytes->size() < 28) return "<undecodable>";
  db::SealedSecret sealed{{bytes->begin() + 12, bytes->end()}, {bytes->begin(), bytes->begin() + 12}};
  auto plain = db::decrypt_secret_text(key, sealed);
  return plain ? *plain : "<unopenable>";
}

system_clock::time_point at(int y, unsigned m, unsigned d, int h, int min, int s) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

audit::AuditEntry entry(std::string ts, std::optional<std::int64_t> id, std::optional<std::string> name,
                        std::string event, nlohmann::json data) {
  return audit::AuditEntry{std::move(ts), id, std::move(name), std::move(event), std::move(data)};
}

TEST(AuditLog, Timestamps) {
  const auto base = at(2026, 3, 1, 8, 15, 2);
  EXPECT_EQ(audit::audit_timestamp(base), "2026-03-01T08:15:02+00:00");
  EXPECT_EQ(audit::audit_timestamp(base + milliseconds(250)), "2026-03-01T08:15:02.250+00:00");
  EXPECT_EQ(audit::audit_timestamp(base + microseconds(123456)), "2026-03-01T08:15:02.123456+00:00");
  EXPECT_EQ(audit::audit_timestamp(base + nanoseconds(123456700)), "2026-03-01T08:15:02.123456700+00:00");
  EXPECT_EQ(audit::audit_file_name(base), "audit-2026-03.log");
  EXPECT_EQ(audit::audit_file_name(at(2026, 12, 31, 23, 59, 59)), "audit-2026-12.log");
}

TEST(AuditLog, WebRecorderNamesTheWebUserAndMarksRelayedRequests) {
  auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
  std::optional<runtime::Sender<audit::AuditEntry>> sender(tx);
  core::record_audit(sender, 5, true, "user.create", nlohmann::json{{"id", 9}});
  core::record_audit(sender, 5, true, "plan.delete", nlohmann::json::array({1}));
  core::record_audit(sender, 6, false, "user.delete", nlohmann::json{{"id", 9}});
  core::record_audit(std::nullopt, 6, false, "user.delete", nlohmann::json{{"id", 9}});
  auto a = rx.try_recv(), b = rx.try_recv(), c = rx.try_recv();
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(a->actor_id, 5);
  EXPECT_FALSE(a->actor_username);
  EXPECT_EQ(a->data, (nlohmann::json{{"id", 9}, {"via", "client"}}));
  EXPECT_EQ(b->data, nlohmann::json::array({1}));
  EXPECT_EQ(c->data, (nlohmann::json{{"id", 9}}));
  EXPECT_TRUE(a->ts.ends_with("+00:00"));
}

TEST(AuditLog, SealedLinesOpenToThePlainFormByteForByte) {
  test::TempDir dir;
  runtime::Runtime rt(2);
  auto clock = std::make_shared<runtime::ManualClock>();
  clock->set_system_now(at(2026, 3, 31, 23, 59, 59) + milliseconds(900));
  auto folder = dir / "data" / "audit";
  auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
  auto task = runtime::spawn(rt.executor(), audit::audit_writer_task(folder, std::move(rx), kAuditKey, clock));

  const std::string ts = "2026-03-31T23:59:59.900+00:00";
  tx.send(entry(ts, 3, "admin", "plan.create", nlohmann::json{{"id", 7}, {"note", "Ayşe \"A\""}}));
  auto failure = entry(ts, std::nullopt, std::nullopt, "user.login_failure",
                       nlohmann::json{{"reason", "unknown_user"}, {"username", "x"}});
  tx.send(failure);
  tx.send(failure);
  const auto march = folder / "audit-2026-03.log";
  ASSERT_TRUE(test::eventually([&] { return lines_of(march).size() == 3; }));

  // Handled after midnight UTC: the new month's file, whatever the entry's own stamp says.
  clock->set_system_now(at(2026, 4, 1, 0, 0, 0) + milliseconds(100));
  tx.send(entry(ts, std::nullopt, std::nullopt, "plan.delete", nlohmann::json::array({1, 2})));
  const auto april = folder / "audit-2026-04.log";
  ASSERT_TRUE(test::eventually([&] { return lines_of(april).size() == 1; }));

  { auto drop = std::move(tx); }
  ASSERT_TRUE(test::eventually([&] { return task.is_finished(); })) << "a closed, empty channel ends the writer";

  auto got = lines_of(march);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(open_line(got[0], kAuditKey),
            R"({"ts":"2026-03-31T23:59:59.900+00:00","actor_id":3,"actor_username":"admin","event":"plan.create",)"
            R"("data":{"id":7,"note":"Ayşe \"A\""}})");
  const std::string failure_plain =
      R"({"ts":"2026-03-31T23:59:59.900+00:00","actor_id":null,"actor_username":null,)"
      R"("event":"user.login_failure","data":{"reason":"unknown_user","username":"x"}})";
  EXPECT_EQ(open_line(got[1], kAuditKey), failure_plain);
  EXPECT_EQ(open_line(got[2], kAuditKey), failure_plain);
  EXPECT_NE(got[1], got[2]) << "every line has its own nonce";
  EXPECT_EQ(open_line(got[1], config::Key32{}), "<unopenable>");
  for (const auto& line : got) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(test::read_file(march).back(), '\n');
  EXPECT_EQ(open_line(lines_of(april).at(0), kAuditKey),
            R"({"ts":"2026-03-31T23:59:59.900+00:00","actor_id":null,"actor_username":null,"event":"plan.delete",)"
            R"("data":[1,2]})");
  struct stat st {};
  ASSERT_EQ(::stat(march.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AuditLog, AFileThatCannotBeOpenedLosesOnlyItsEntries) {
  test::TempDir dir;
  test::LogCapture logs("warn");
  runtime::Runtime rt(2);
  auto clock = std::make_shared<runtime::ManualClock>();
  clock->set_system_now(at(2026, 5, 10, 12, 0, 0));
  auto folder = dir / "audit";
  auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
  auto task = runtime::spawn(rt.executor(), audit::audit_writer_task(folder, std::move(rx), kAuditKey, clock));

  tx.send(entry("t", std::nullopt, std::nullopt, "a.one", nlohmann::json::object()));
  const auto may = folder / "audit-2026-05.log";
  ASSERT_TRUE(test::eventually([&] { return lines_of(may).size() == 1; }));
  // The folder goes away: June's file cannot be opened, and every June entry tries again.
  std::filesystem::remove_all(folder);
  clock->set_system_now(at(2026, 6, 1, 0, 0, 1));
  tx.send(entry("t", std::nullopt, std::nullopt, "a.two", nlohmann::json::object()));
  ASSERT_TRUE(test::eventually([&] { return logs.count("audit file open failed (") == 1; }));
  EXPECT_EQ(logs.count("audit file open failed (" + (folder / "audit-2026-06.log").string() +
                       "): No such file or directory"),
            1u);
  tx.send(entry("t", std::nullopt, std::nullopt, "a.three", nlohmann::json::object()));
  ASSERT_TRUE(test::eventually([&] { return logs.count("audit file open failed (") == 2; }));
  std::filesystem::create_directories(folder);
  tx.send(entry("t", std::nullopt, std::nullopt, "a.four", nlohmann::json::object()));
  const auto june = folder / "audit-2026-06.log";
  ASSERT_TRUE(test::eventually([&] { return lines_of(june).size() == 1; }));
  EXPECT_NE(open_line(lines_of(june)[0], kAuditKey).find("a.four"), std::string::npos);
  { auto drop = std::move(tx); }
  ASSERT_TRUE(test::eventually([&] { return task.is_finished(); }));
}

}  // namespace
