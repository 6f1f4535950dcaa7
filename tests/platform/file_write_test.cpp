// The one writer of whole files, on real folders: the file is replaced whole and exactly as asked,
// or left as it was; nothing of the write is left beside it either way, also when the writing
// process is killed at any of its steps, once the next write of the name or the next start has
// looked at the folder.
#include "platform/file_write.hpp"
#include "support/test_support.hpp"
#include "util/fd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace quorel;
using namespace std::string_literals;

namespace {
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
void spill(const std::filesystem::path& p, const std::string& text, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}
util::Fd open_folder(const std::filesystem::path& dir) {
  return util::Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}
const char* road_name(platform::NewFile how) { return how == platform::NewFile::named ? "named" : "nameless"; }

// A name of 250 bytes, two-byte letters across the place where the named road's form cuts it.
const std::string kLongName = std::string(229, 'r') + "ğğğğğğğğğğ" + ".xlsx";
}  // namespace

TEST(FileWrite, ReplacesWholeOrLeavesTheOldFile) {
  struct Case {
    const char* name;
    std::string file;                       // the name written
    std::optional<std::string> old;         // what is there before ("<folder>": a folder)
    mode_t mode;
    std::optional<int> error;               // none: written
    std::vector<std::string> after;         // the folder's names afterwards
    std::string old_at = {};                // where the old file is, when not at `file`
  };
  const std::string big(300000, 'x');  // more than one write of a pipe's or a page's size
  const Case cases[] = {
      {"a new file", "keys.json", std::nullopt, 0600, std::nullopt, {"keys.json"}},
      {"an old file replaced", "keys.json", "old", 0600, std::nullopt, {"keys.json"}},
      {"the mode asked for, wider than the mask", "export.xlsx", "old", 0644, std::nullopt, {"export.xlsx"}},
      {"a name with a slash", "sub/keys.json", std::nullopt, 0600, EINVAL, {}},
      {"a folder where the file would go", "keys.json", "<folder>", 0600, EISDIR, {"keys.json"}},
      // Read up to its NUL, the name would be keep.xlsx's.
      {"a NUL in the name", "keep.xlsx\0.txt"s, "old", 0600, EINVAL, {"keep.xlsx"}, "keep.xlsx"},
      {"a long name replaced", kLongName, "old", 0600, std::nullopt, {kLongName}},
      {"a name longer than a folder entry holds", std::string(256, 'n'), std::nullopt, 0600, ENAMETOOLONG, {}},
  };
  const mode_t saved_mask = ::umask(077);
  for (const auto how : {platform::NewFile::nameless_first, platform::NewFile::named}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(road_name(how)) + ": " + c.name);
      test::TempDir dir;
      const auto old_at = dir / (c.old_at.empty() ? c.file : c.old_at);
      if (c.old == "<folder>") {
        std::filesystem::create_directory(old_at);
      } else if (c.old) {
        spill(old_at, *c.old);
      }
      auto folder = open_folder(dir.path());
      ASSERT_TRUE(folder);
      auto r = platform::replace_file_at(folder.get(), c.file, big, c.mode, how);
      EXPECT_EQ(names_in(dir.path()), c.after) << "nothing of the write is left beside it";
      if (c.error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), *c.error);
        if (c.old && c.old != "<folder>") {
          EXPECT_EQ(file_text(old_at), *c.old);
        }
        continue;
      }
      ASSERT_TRUE(r) << std::strerror(r.error());
      EXPECT_EQ(file_text(dir / c.file), big);
      EXPECT_EQ(mode_of(dir / c.file), c.mode);
    }
  }
  ::umask(saved_mask);
}

// The path's own door asks the same before it opens the folder: a NUL in the folder's part would
// have it open the folder before the NUL and write there.
TEST(FileWrite, APathHoldingANulIsRefusedBeforeAnythingIsOpened) {
  struct Case {
    const char* name;
    std::string path;  // below the test's folder
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a NUL in the name", "keep.xlsx\0.txt"s, "Invalid argument"},
      {"a NUL in the folder's part", "sub\0/elsewhere/keep.xlsx"s, "Invalid argument"},
      {"an ordinary name", "sub/keep.xlsx", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    spill(dir / "keep.xlsx", "old");
    const auto path = dir.path().string() + "/" + c.path;
    auto r = platform::write_private_file(path, "new");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep.xlsx", "sub"}));
    EXPECT_EQ(file_text(dir / "keep.xlsx"), "old");
    if (c.refusal) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "cannot write " + path + ": " + *c.refusal);
      EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{});
      EXPECT_EQ(platform::replace_file(path, "new", 0600).error(), EINVAL);
      EXPECT_EQ(platform::check_writable_name(path).error(), EINVAL);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(file_text(dir / "sub" / "keep.xlsx"), "new");
      EXPECT_EQ(mode_of(dir / "sub" / "keep.xlsx"), 0600u);
    }
  }
}

namespace {

// The calls of the process's memory and signal mask, which the sanitizer's allocator makes now and
// then: left out of the count, so that a number names the same step of the write in every run.
bool touches_files(std::uint64_t nr) {
  switch (nr) {
    case SYS_mmap: case SYS_munmap: case SYS_mprotect: case SYS_mremap: case SYS_madvise: case SYS_brk:
    case SYS_rt_sigprocmask: case SYS_futex: case SYS_sched_yield:
      return false;
    default:
      return true;
  }
}

// Runs the write in a child that is killed when it is about to make its `kill_at`-th system call
// that may touch files (counted from just before the write); true when it ran to its end unkilled
// and succeeded. The disk changes only in system calls, so the points before each one are every
// moment a kill can come at, a kill inside a call coming down to one of them.
bool write_killed_at(int kill_at, int dirfd, const std::string& name, const std::string& bytes, mode_t mode,
                     platform::NewFile how) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    auto r = platform::replace_file_at(dirfd, name, bytes, mode, how);
    ::_exit(r ? 0 : 1);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) throw std::runtime_error("the child did not stop");
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int calls = 0;
  int deliver = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
    if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) throw std::runtime_error("the child died of signal " + std::to_string(WTERMSIG(status)));
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && touches_files(info.entry.nr) && ++calls == kill_at) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
  }
}

}  // namespace

TEST(FileWrite, AKillAtAnyMomentLeavesTheOldFileOrTheNewAndWhatIsLeftGoesNextTime) {
  struct Case {
    platform::NewFile how;
    std::string name;
    bool old;  // an old file to replace
  };
  const Case cases[] = {
      {platform::NewFile::nameless_first, "rapor.xlsx", true},
      {platform::NewFile::nameless_first, "rapor.xlsx", false},
      {platform::NewFile::named, "rapor.xlsx", true},
      {platform::NewFile::named, "rapor.xlsx", false},
      {platform::NewFile::named, kLongName, true},
  };
  const std::string old_bytes = "old";
  const std::string new_bytes(256 * 1024, 'n');
  const std::string next_bytes = "next";
  enum class Then { next_write, next_start };
  for (const auto& c : cases) {
    for (const auto then : {Then::next_write, Then::next_start}) {
      SCOPED_TRACE(std::string(road_name(c.how)) + (c.old ? ", replacing " : ", new ") + c.name.substr(0, 12) +
                   (then == Then::next_write ? ", then the next write" : ", then the next start"));
      bool finished = false;
      bool left_something = false;
      for (int kill_at = 1; !finished; ++kill_at) {
        ASSERT_LT(kill_at, 200) << "the write never ended";
        SCOPED_TRACE("killed before system call " + std::to_string(kill_at));
        test::TempDir dir;
        if (c.old) spill(dir / c.name, old_bytes, 0600);
        auto folder = open_folder(dir.path());
        ASSERT_TRUE(folder);
        finished = write_killed_at(kill_at, folder.get(), c.name, new_bytes, 0640, c.how);

        // The old file or the new one, whole, with its own mode; beside it at most what the
        // named new file's form says is this write's.
        const auto target = dir / c.name;
        std::vector<std::string> others;
        for (const auto& n : names_in(dir.path())) {
          if (n != c.name) others.push_back(n);
        }
        if (std::filesystem::exists(target)) {
          const auto text = file_text(target);
          if (text == old_bytes) {
            EXPECT_TRUE(c.old);
            EXPECT_EQ(mode_of(target), 0600u);
          } else {
            EXPECT_TRUE(text == new_bytes) << "a part of the new file: " << text.size() << " bytes";
            EXPECT_EQ(mode_of(target), 0640u);
          }
        } else {
          EXPECT_FALSE(c.old) << "the old file is gone";
          EXPECT_FALSE(finished);
        }
        if (finished) {
          EXPECT_EQ(file_text(target), new_bytes);
        }
        ASSERT_LE(others.size(), 1u) << others.front();
        if (!others.empty()) {
          EXPECT_TRUE(platform::is_new_file_name(others.front(), c.name)) << others.front();
          left_something = true;
        }

        const bool was_there = std::filesystem::exists(target);
        const auto was = was_there ? file_text(target) : std::string();
        if (then == Then::next_write) {
          ASSERT_TRUE(platform::replace_file_at(folder.get(), c.name, next_bytes, 0600));
          EXPECT_EQ(file_text(target), next_bytes);
          EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.name});
        } else {
          EXPECT_EQ(platform::sweep_new_files(dir.path()), others.size());
          EXPECT_EQ(names_in(dir.path()), was_there ? std::vector<std::string>{c.name} : std::vector<std::string>{});
          if (was_there) {
            EXPECT_EQ(file_text(target), was) << "the start leaves the file itself alone";
          }
        }
      }
      // The named road has a name from its create to its rename; the nameless one only from the
      // link to the rename, and only when there is a file to replace.
      EXPECT_EQ(left_something, c.how == platform::NewFile::named || c.old) << "a kill that leaves a file was never met";
    }
  }
}

// What the next write of a name and the next start take: only a file of the named new files' form
// that is a plain file of the user's own, with one link and no write holding it.
TEST(FileWrite, TheNextWriteAndTheStartRemoveOnlyWhatAKilledWriteLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  test::TempDir dir;
  const auto at = [&](const std::string& n) { return dir / n; };
  spill(at("target"), "target");
  struct Plant {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    bool by_next_write;  // removed by the next write of out.xlsx
    bool by_start;       // removed by the start
  };
  util::Fd held;  // a write under way holds its new file's lock
  const auto file = [](const std::filesystem::path& p) { spill(p, "left"); };
  const std::vector<Plant> plants = {
      {".out.xlsx.quorel-new-Ab3dE5gH7j", file, true, true},
      {".other.txt.quorel-new-Ab3dE5gH7j", file, false, true},
      {".out.xlsx.quorel-new-HeLd000000",
       [&](const std::filesystem::path& p) {
         spill(p, "under way");
         held = util::Fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
         ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
       },
       false, false},
      {".out.xlsx.quorel-new-0therUser0",
       [](const std::filesystem::path& p) {
         spill(p, "theirs");
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       false, false},
      {".out.xlsx.quorel-new-L1nkL1nkL1",
       [&](const std::filesystem::path& p) { std::filesystem::create_symlink(at("target"), p); }, false, false},
      {".out.xlsx.quorel-new-F0lderF0ld", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       false, false},
      {".out.xlsx.quorel-new-TwoL1nks00",
       [&](const std::filesystem::path& p) {
         spill(p, "linked");
         std::filesystem::create_hard_link(p, at("second-link"));
       },
       false, false},
      {".out.xlsx.quorel-new-Ab3dE5gH7", file, false, false},       // a letter short
      {".out.xlsx.quorel-new-Ab3dE5gH7jk", file, false, false},     // a letter more
      {".out.xlsx.quorel-new-Ab3dE5gH7-", file, false, false},      // not a letter
      {".out.xlsx.quorel-new-Ab3dE5gH7j.bak", file, false, false},  // something after
      {"out.xlsx.quorel-new-Ab3dE5gH7j", file, false, false},       // no dot before
      {".quorel-new-Ab3dE5gH7j", file, false, false},               // no name
      {".out.xlsx.backup", file, false, false},                     // the user's own, of an older form
      {".out.xlsx.Ab3dE5", file, false, false},
  };
  for (const auto& p : plants) p.make(at(p.name));
  const auto left = [&](bool removed_by_start) {
    std::vector<std::string> want{"out.xlsx", "second-link", "target"};
    for (const auto& p : plants) {
      if (!(removed_by_start ? p.by_start : p.by_next_write)) want.push_back(p.name);
    }
    std::sort(want.begin(), want.end());
    return want;
  };
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(platform::replace_file_at(folder.get(), "out.xlsx", "new", 0600));
  EXPECT_EQ(names_in(dir.path()), left(false));
  EXPECT_EQ(platform::sweep_new_files(dir.path()), 1u);
  EXPECT_EQ(names_in(dir.path()), left(true));
  EXPECT_EQ(file_text(at("target")), "target");
  EXPECT_EQ(file_text(at("second-link")), "linked");
  // Once its write lets go (ended or killed), it is a leftover as any other.
  held.reset();
  EXPECT_EQ(platform::sweep_new_files(dir.path()), 1u);
  EXPECT_FALSE(std::filesystem::exists(at(".out.xlsx.quorel-new-HeLd000000")));
}
