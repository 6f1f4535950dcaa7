#include "db/backup.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "util/calendar.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace quorel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
void touch(const fs::path& p) { std::ofstream(p) << "x"; }
std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}
}  // namespace

TEST(Backup, NameIsTheFileNameAndTheUtcStamp) {
  EXPECT_EQ(db::backup_path_for("/d/quorel.db", utc(2026, 9, 15, 14, 30, 12, 123)),
            fs::path("/d/quorel.db.bak.20260915T143012.123"));
  EXPECT_EQ(db::backup_path_for("/d/other.db", utc(2026, 1, 2, 3, 4, 5, 6)), fs::path("/d/other.db.bak.20260102T030405.006"));
  EXPECT_EQ(db::backup_path_for("/d/", utc(2026, 1, 2, 3, 4, 5, 6)).filename(), "quorel.db.bak.20260102T030405.006");
  EXPECT_EQ(db::backup_path_for("/d/\xff.db", utc(2026, 1, 2, 3, 4, 5, 6)).filename(), "quorel.db.bak.20260102T030405.006");
}

TEST(Backup, CopiesAnEncryptedDatabaseIntoAFolderWithAQuote) {
  test::TempDir dir;
  auto folder = dir / "o'brien";
  fs::create_directories(folder);
  auto path = folder / "quorel.db";
  test::ScopedTimeZone tz("Asia/Tokyo");
  auto pool = test::open_test_pool(path);
  ASSERT_TRUE(pool->execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1)"));
  auto conn = test::value_or_fail(pool->acquire());
  auto before = std::chrono::system_clock::now();
  auto made = test::value_or_fail(db::backup_database(*conn, path));
  EXPECT_EQ(made.parent_path(), folder);
  EXPECT_TRUE(std::regex_match(made.filename().string(), std::regex(R"(quorel\.db\.bak\.\d{8}T\d{6}\.\d{3})")));
  // The stamp is UTC, whatever the local zone says.
  auto stamp_hour = made.filename().string().substr(std::string("quorel.db.bak.20260915T").size(), 2);
  auto utc_hour = fmt::format("{:%H}", util::utc_tm(before));
  EXPECT_EQ(stamp_hour, utc_hour);
  // The copy opens under the same key and holds the rows.
  auto copy = test::open_test_pool(made);
  auto c = test::value_or_fail(copy->acquire());
  EXPECT_EQ(test::value_or_fail(c->query_value<std::int64_t>("SELECT count(*) FROM t")), std::optional<std::int64_t>(1));
}

TEST(Backup, AnExistingFileAtTheBackupPathIsNeverTouched) {
  test::TempDir dir;
  auto path = dir / "quorel.db";
  auto pool = test::open_test_pool(path);
  auto conn = test::value_or_fail(pool->acquire());
  auto at = utc(2026, 9, 15, 14, 30, 12, 123);
  auto existing = db::backup_path_for(path, at);
  std::ofstream(existing) << "precious";
  auto r = db::backup_database(*conn, path, at);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("VACUUM INTO failed: ")) << r.error();
  std::ifstream in(existing);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

TEST(Backup, AFailedCopyLeavesNoFileBehind) {
  test::TempDir dir;
  auto path = dir / "missing-folder" / "quorel.db";
  auto conn = test::value_or_fail(db::Connection::open(db::in_memory_options()));
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a)"));
  auto at = utc(2026, 9, 15, 14, 30, 12, 123);
  auto r = db::backup_database(conn, path, at);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("VACUUM INTO failed: ")) << r.error();
  EXPECT_FALSE(fs::exists(db::backup_path_for(path, at)));
}

TEST(BackupPrune, KeepsTheNewestAndTheJustMadeAndNothingElseIsDeleted) {
  test::TempDir dir;
  auto db_path = dir / "quorel.db";
  std::vector<std::string> stamps = {"20260101T000000.000", "20260102T000000.000", "20260103T000000.000",
                                     "20260104T000000.000", "20260105T000000.000"};
  for (const auto& s : stamps) touch(dir / ("quorel.db.bak." + s));
  std::vector<std::string> strangers = {"quorel.db.bak.20260915T143012.123.old", "quorel.db.bak.2026-09-15",
                                        "quorel.db.bakup", "other.db.bak.20250101T000000.000", "quorel.db"};
  for (const auto& s : strangers) touch(dir / s);
  fs::create_directory(dir / "quorel.db.bak.20240101T000000.000");

  // The just-made copy is older than the three newest (the clock was set back): it stays.
  auto just_made = dir / "quorel.db.bak.20260101T000000.000";
  auto deleted = db::select_backups_to_prune(db_path, 3, just_made);
  EXPECT_EQ(deleted, (std::vector<fs::path>{dir / "quorel.db.bak.20260102T000000.000"}));
  for (const auto& s : strangers) EXPECT_TRUE(fs::exists(dir / s)) << s;
  EXPECT_TRUE(fs::is_directory(dir / "quorel.db.bak.20240101T000000.000"));
  EXPECT_TRUE(fs::exists(just_made));

  deleted = db::select_backups_to_prune(db_path, 3, std::nullopt);
  EXPECT_EQ(deleted, (std::vector<fs::path>{just_made}));
  for (const auto& s : {"20260103T000000.000", "20260104T000000.000", "20260105T000000.000"})
    EXPECT_TRUE(fs::exists(dir / (std::string("quorel.db.bak.") + s)));

  test::TempDir empty;
  EXPECT_TRUE(db::select_backups_to_prune(empty / "quorel.db", 3, std::nullopt).empty());
  EXPECT_TRUE(db::select_backups_to_prune(dir / "nowhere" / "quorel.db", 3, std::nullopt).empty());
  EXPECT_TRUE(db::select_backups_to_prune("quorel.db", 0, std::nullopt).empty());
}

// A copy is complete before it has a backup's name: nothing half-written is left on success.
TEST(Backup, TheCopyGetsItsNameOnlyWhenWhole) {
  test::TempDir dir;
  auto path = dir / "quorel.db";
  auto pool = test::open_test_pool(path);
  ASSERT_TRUE(pool->execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1)"));
  auto conn = test::value_or_fail(pool->acquire());
  auto made = test::value_or_fail(db::backup_database(*conn, path, utc(2026, 9, 15, 14, 30, 12, 123)));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quorel.db", "quorel.db-shm", "quorel.db-wal",
                                             "quorel.db.bak.20260915T143012.123"}));
  auto copy = test::open_test_pool(made);
  EXPECT_TRUE(copy->execute_batch("SELECT count(*) FROM t"));
}

// What a kill during a copy left (ours under ".partial", or an older program's copy under the
// final name with its journal beside it) is removed, and never counts among the newest three:
// the complete copies stay.
TEST(BackupPrune, CopiesCutOffByACrashAreRemovedAndNeverCounted) {
  test::TempDir dir;
  auto db_path = dir / "quorel.db";
  for (const auto& s : {"20260101T000000.000", "20260102T000000.000", "20260103T000000.000"})
    touch(dir / (std::string("quorel.db.bak.") + s));
  const std::vector<std::string> leftovers = {
      "quorel.db.bak.20260104T000000.000", "quorel.db.bak.20260104T000000.000-journal",
      "quorel.db.bak.20260105T000000.000.partial", "quorel.db.bak.20260105T000000.000.partial-journal"};
  for (const auto& s : leftovers) touch(dir / s);
  touch(dir / "other.db.bak.20260106T000000.000-journal");
  touch(dir / "quorel.db.bak.20260107T000000.000.partialx");

  EXPECT_TRUE(db::select_backups_to_prune(db_path, 3, std::nullopt).empty()) << "a cut-off copy is no backup";
  auto removed = db::remove_unfinished_backups(db_path);
  std::sort(removed.begin(), removed.end());
  std::vector<fs::path> want;
  for (const auto& s : leftovers) want.push_back(dir / s);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  for (const auto& s : {"20260101T000000.000", "20260102T000000.000", "20260103T000000.000"})
    EXPECT_TRUE(fs::exists(dir / (std::string("quorel.db.bak.") + s))) << s;
  EXPECT_TRUE(fs::exists(dir / "other.db.bak.20260106T000000.000-journal")) << "not this database's";
  EXPECT_TRUE(fs::exists(dir / "quorel.db.bak.20260107T000000.000.partialx")) << "not a name of ours";
}
