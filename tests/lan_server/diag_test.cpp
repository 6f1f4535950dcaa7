// The diagnostic report sink over a real data folder.
#include "lan_server/diag.hpp"
#include "screens/backoff.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quorel::lan_server {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DiagSink, ChecksSizeAndSyntaxAndWritesCompactSortedLines) {
  test::TempDir dir;
  const auto data = dir.path() / "data";
  struct Case {
    std::string body;
    unsigned status;
  } cases[] = {
      {R"({"b":1, "a":{"d":[1E2, "ş"],"c":null}})", 200},
      {"\"metin\"", 200},
      {" 42 ", 200},
      {"", 400},
      {R"({"a":)", 400},
      {R"({"a":1} x)", 400},
      {std::string(4097, ' '), 413},
  };
  for (const auto& c : cases) EXPECT_EQ(append_diag_report_blocking(data, c.body), c.status) << c.body;
  EXPECT_EQ(slurp(data / "diag.log"), "{\"a\":{\"c\":null,\"d\":[100.0,\"ş\"]},\"b\":1}\n\"metin\"\n42\n");
  struct stat st {};
  ASSERT_EQ(::stat((data / "diag.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string exact = "\"" + std::string(4094, 'x') + "\"";
  ASSERT_EQ(exact.size(), 4096u);
  EXPECT_EQ(append_diag_report_blocking(data, exact), 200);
}

TEST(DiagSink, RotatesAtTenMebibytesOnce) {
  test::TempDir dir;
  const auto log = dir.path() / "diag.log";
  {
    std::ofstream out(log, std::ios::binary);
    out << std::string(kDiagRotateBytes - 1, 'o');
  }
  EXPECT_EQ(append_diag_report_blocking(dir.path(), "1"), 200);  // 10485759 bytes: appended
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "diag.log.1"));
  EXPECT_EQ(std::filesystem::file_size(log), kDiagRotateBytes + 1);

  // Two reports arrive together at the threshold: one rotation, both lines kept.
  std::thread a([&] { EXPECT_EQ(append_diag_report_blocking(dir.path(), "2"), 200); });
  std::thread b([&] { EXPECT_EQ(append_diag_report_blocking(dir.path(), "3"), 200); });
  a.join();
  b.join();
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "diag.log.1"), kDiagRotateBytes + 1);
  const auto fresh = slurp(log);
  EXPECT_TRUE(fresh == "2\n3\n" || fresh == "3\n2\n") << fresh;
}

TEST(DiagSink, AnUnwritableFolderAnswers500) {
  test::TempDir dir;
  const auto blocked = dir.path() / "file";
  { std::ofstream(blocked) << "x"; }
  EXPECT_EQ(append_diag_report_blocking(blocked / "sub", "{}"), 500);
}

// A link or a pipe at diag.log is never written through; the file it names stays as it was.
TEST(DiagSink, WritesNoLinkOrPipeAtItsPlace) {
  test::TempDir dir;
  const auto outside = dir.path() / "outside.txt";
  { std::ofstream(outside) << "kept\n"; }
  const auto log = dir.path() / "diag.log";
  std::filesystem::create_symlink(outside, log);
  EXPECT_EQ(append_diag_report_blocking(dir.path(), "{}"), 500);
  EXPECT_EQ(slurp(outside), "kept\n");
  EXPECT_TRUE(std::filesystem::is_symlink(log));

  // A link to a file over the rotation size is not rotated into a fresh file either.
  std::filesystem::remove(log);
  { std::ofstream(outside, std::ios::binary) << std::string(kDiagRotateBytes, 'o'); }
  std::filesystem::create_symlink(outside, log);
  EXPECT_EQ(append_diag_report_blocking(dir.path(), "{}"), 500);
  EXPECT_TRUE(std::filesystem::is_symlink(log));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "diag.log.1"));

  std::filesystem::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  EXPECT_EQ(append_diag_report_blocking(dir.path(), "{}"), 500);  // answers, does not wait for a reader
}

TEST(ReconnectBackoff, GrowsToThirtySecondsWithJitter) {
  std::mt19937_64 rng(5);
  const std::int64_t bases[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (std::uint32_t a = 0; a < 7; ++a) {
    for (int i = 0; i < 50; ++i) {
      const auto d = screens::reconnect_backoff_delay(a, rng).count();
      EXPECT_GE(d, bases[a]);
      EXPECT_LE(d, bases[a] + 5000);
    }
  }
  const auto last = screens::reconnect_backoff_delay(4294967295u).count();
  EXPECT_GE(last, 30000);
  EXPECT_LE(last, 35000);
}

}  // namespace
}  // namespace quorel::lan_server
