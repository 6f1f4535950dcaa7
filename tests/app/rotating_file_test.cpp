// The appender of the small logs kept to a size, over real files.
#include "log/rotating_file.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quorel;

namespace {

void fill(const std::filesystem::path& p, std::uintmax_t bytes) {
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'o');
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

// The file is moved aside to "<name>.1" once it holds the size, not a byte before; the older
// generation is replaced; a new file is the user's alone. The opening of a held file rotates alike.
TEST(RotatingFile, MovesTheFileAsideAtItsSize) {
  constexpr std::uintmax_t size = 100;
  struct Case {
    const char* what;
    std::optional<std::uintmax_t> before;  // the file's size before the append; none: no file
    bool held;                             // opened for a writer that holds it, then written
    bool moved;
  } cases[] = {
      {"no file yet", std::nullopt, false, false},
      {"a byte below the size", size - 1, false, false},
      {"at the size", size, false, true},
      {"past the size", size + 7, false, true},
      {"held, a byte below the size", size - 1, true, false},
      {"held, at the size", size, true, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto path = dir / "x.log";
    const auto older = dir / "x.log.1";
    EXPECT_EQ(log::older_generation(path), older);
    std::ofstream(older) << "the generation before\n";
    const auto old_mode = mode_of(older);
    if (c.before) fill(path, *c.before);
    if (c.held) {
      auto fd = log::open_rotating({path, size});
      ASSERT_TRUE(fd) << c.what << ": " << fd.error();
      ASSERT_EQ(::write(*fd, "line\n", 5), 5);
      ::close(*fd);
    } else {
      auto appended = log::append_rotating({path, size}, "line\n");
      ASSERT_TRUE(appended) << c.what << ": " << appended.error();
    }
    const auto text = test::read_file(path);
    if (c.moved) {
      EXPECT_EQ(text, "line\n") << c.what;
      EXPECT_EQ(std::filesystem::file_size(older), *c.before) << c.what;
      EXPECT_EQ(mode_of(path), 0600u) << c.what;
    } else {
      EXPECT_EQ(text, std::string(c.before.value_or(0), 'o') + "line\n") << c.what;
      EXPECT_EQ(test::read_file(older), "the generation before\n") << c.what;
      EXPECT_EQ(mode_of(older), old_mode) << c.what;
      if (!c.before) {
        EXPECT_EQ(mode_of(path), 0600u) << c.what;
      }
    }
  }
}

// Writers that find the file at its size together move it once: the second must not move the
// fresh file over the generation the first one kept.
TEST(RotatingFile, WritersAtTheSizeMoveItOnce) {
  constexpr std::uintmax_t size = 4096;
  constexpr int writers = 8;
  test::TempDir dir;
  const auto path = dir / "x.log";
  fill(path, size);
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(log::append_rotating({path, size}, std::to_string(i) + "\n")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::filesystem::file_size(dir / "x.log.1"), size);
  const auto fresh = test::read_file(path);
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), writers) << fresh;
  for (int i = 0; i < writers; ++i) EXPECT_NE(fresh.find(std::to_string(i) + "\n"), std::string::npos) << fresh;
}

// What is at the file's place and is no regular file is neither written through nor moved.
TEST(RotatingFile, WritesNoLinkOrPipeAtItsPlace) {
  test::TempDir dir;
  const auto outside = dir / "outside.txt";
  fill(outside, 200);
  const auto path = dir / "x.log";
  std::filesystem::create_symlink(outside, path);
  auto appended = log::append_rotating({path, 100}, "line\n");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), "x.log is not a regular file");
  EXPECT_FALSE(log::open_rotating({path, 100}));
  EXPECT_EQ(std::filesystem::file_size(outside), 200u);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.log.1"));

  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(log::append_rotating({path, 100}, "line\n"));  // answers, does not wait for a reader
  EXPECT_FALSE(log::open_rotating({path, 100}));
}
