#include "db/log_capture.hpp"
#include "platform/autostart.hpp"
#include "platform/paths.hpp"
#include "platform/power.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "support/test_support.hpp"
#include "util/fd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorel;
using namespace quorel::platform;

TEST(SingleInstance, SecondStartHandsOverAndEnds) {
  test::TempDir dir;
  std::mutex mu;
  std::vector<std::vector<std::string>> seen;
  std::vector<std::string> cwds;
  auto first = claim_single_instance(dir.path(), "q.sock", {"quorel"}, "/a", [&](const auto& args, const auto& cwd) {
    std::lock_guard lk(mu);
    seen.push_back(args);
    cwds.push_back(cwd);
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  struct stat st {};
  ASSERT_EQ(::stat(first->primary->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  bool second_called = false;
  auto second = claim_single_instance(dir.path(), "q.sock", {"quorel", "--x", ""}, "/b",
                                      [&](const auto&, const auto&) { second_called = true; });
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  EXPECT_TRUE(second->handed_over) << second->error;
  EXPECT_EQ(second->running_pid, std::optional<long>(::getpid())) << "the running copy's process";
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lk(mu);
    return seen.size() == 1;
  }));
  EXPECT_EQ(seen[0], (std::vector<std::string>{"quorel", "--x", ""}));
  EXPECT_EQ(cwds[0], "/b");
  EXPECT_FALSE(second_called);

  // Once the running copy ends, what it made is gone, and the next start runs, even over a
  // socket file left behind (by a copy that was killed).
  first->primary.reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "q.sock"));
  EXPECT_FALSE(std::filesystem::exists(dir / "q.sock.lock"));
  std::ofstream(dir / "q.sock") << "stale";
  auto third = claim_single_instance(dir.path(), "q.sock", {}, "/", nullptr);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->primary);
}

// The folder made for the copies goes with the last of them; one that holds anything else stays.
TEST(SingleInstance, AFolderMadeForTheCopiesGoesWithTheLastOne) {
  test::TempDir dir;
  const auto folder = dir / "rt";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  auto a = claim_single_instance(folder, "a.sock", {}, "/", nullptr, true);
  auto b = claim_single_instance(folder, "b.sock", {}, "/", nullptr, true);
  ASSERT_TRUE(a && a->primary && b && b->primary);
  a->primary.reset();
  EXPECT_TRUE(std::filesystem::exists(folder / "b.sock.lock"));
  b->primary.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));

  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::ofstream(folder / "other") << "x";
  auto c = claim_single_instance(folder, "c.sock", {}, "/", nullptr, true);
  ASSERT_TRUE(c && c->primary);
  c->primary.reset();
  EXPECT_TRUE(std::filesystem::exists(folder / "other"));
  EXPECT_FALSE(std::filesystem::exists(folder / "c.sock.lock"));
}

// Two starts on one data folder never both run, and the second is handed over to the first,
// whatever XDG_RUNTIME_DIR names: a folder that is not the user's own and private (a plain file,
// one open to everybody) is passed over for /tmp/quorel-<uid>. The lock lies in the data folder
// itself. Each claim opens the lock file anew, so the second meets the first's lock as another
// process would.
TEST(SingleInstance, OneCopyPerDataFolderWhateverTheRuntimeFolder) {
  const auto kept_overrides = run_overrides();
  enum class Runtime { private_folder, plain_file, open_folder };
  struct Case {
    const char* name;
    Runtime runtime;
  };
  for (auto [name, kind] : {Case{"private runtime folder", Runtime::private_folder},
                            Case{"a plain file", Runtime::plain_file}, Case{"a folder open to all", Runtime::open_folder}}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const auto data = dir / "data";
    const auto runtime = dir / "runtime";
    if (kind == Runtime::plain_file) {
      std::ofstream(runtime) << "not a folder";
    } else {
      ASSERT_TRUE(std::filesystem::create_directory(runtime));
      ::chmod(runtime.c_str(), kind == Runtime::open_folder ? 0777 : 0700);
    }
    test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.string());
    run_overrides().data_dir = data;
    std::atomic<int> handed{0};
    auto first = claim_for_shell([&](const auto&, const auto&) { ++handed; });
    ASSERT_TRUE(first && *first) << "the first start runs, guarded";
    struct stat st {};
    ASSERT_EQ(::lstat((data / kDataFolderLockName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto socket_folder = (*first)->socket_path().parent_path();
    EXPECT_EQ(socket_folder, kind == Runtime::private_folder ? runtime : fallback_runtime_dir());

    EXPECT_FALSE(claim_for_shell(nullptr)) << "a second start on the folder ends";
    EXPECT_TRUE(test::eventually([&] { return handed == 1; })) << "and was handed over";
    if (kind == Runtime::open_folder) {
      EXPECT_TRUE(std::filesystem::is_empty(runtime));
    }

    first->reset();
    auto next = claim_for_shell(nullptr);
    ASSERT_TRUE(next && *next) << "once the first has ended, a start runs";
  }
  run_overrides() = kept_overrides;
}

// A start that holds its data folder's lock is the one that runs, even when something else holds
// the lock of its socket (another user could, in a runtime folder open to them): it runs without
// the hand-over, and a second start on the folder still ends.
TEST(SingleInstance, AHeldSocketLockDoesNotEndTheStartThatHoldsTheFolder) {
  const auto kept_overrides = run_overrides();
  test::TempDir dir;
  const auto data = dir / "data";
  const auto runtime = dir / "runtime";
  ASSERT_TRUE(std::filesystem::create_directory(runtime));
  ::chmod(runtime.c_str(), 0700);
  test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.string());
  run_overrides().data_dir = data;
  auto socket_lock = runtime / (instance_socket_name(data) + ".lock");
  util::Fd squatter(::open(socket_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(squatter);
  ASSERT_EQ(::flock(squatter.get(), LOCK_EX | LOCK_NB), 0);

  auto first = claim_for_shell(nullptr);
  ASSERT_TRUE(first && *first) << "the start that holds the folder runs";
  EXPECT_TRUE((*first)->socket_path().empty()) << "without a socket of its own";
  EXPECT_FALSE(claim_for_shell(nullptr)) << "a second start on the folder still ends";
  first->reset();
  run_overrides() = kept_overrides;
}

// The lock file is opened, never followed: a link in its place ends the start and its target is
// left as it was.
TEST(SingleInstance, ALinkInPlaceOfTheLockIsNotFollowed) {
  const auto kept_overrides = run_overrides();
  test::TempDir dir;
  const auto data = dir / "data";
  ASSERT_TRUE(std::filesystem::create_directory(data));
  std::ofstream(dir / "elsewhere") << "kept";
  std::filesystem::create_symlink(dir / "elsewhere", data / kDataFolderLockName);
  test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", (dir / "runtime").string());
  run_overrides().data_dir = data;
  EXPECT_FALSE(claim_for_shell(nullptr));
  std::ifstream in(dir / "elsewhere");
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "kept");
  run_overrides() = kept_overrides;
}

// A start's folder and arguments go only to a copy of the same user: a socket another user
// listens on (possible in a runtime folder open to them) is not sent anything. Only root can be
// another user here.
TEST(SingleInstance, NothingIsHandedToAnotherUsersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user here";
  test::TempDir dir;
  const auto open = dir / "open";
  ASSERT_TRUE(std::filesystem::create_directory(open));
  ::chmod(open.c_str(), 0777);
  ::chmod(dir.path().c_str(), 0755);
  const auto socket_path = open / "q.sock";
  const auto lock_path = open / "q.sock.lock";
  int ready[2], done[2], told[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(told), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The other user: holds the socket's lock, listens, and counts what it is sent until told to stop.
    ::close(ready[0]);
    ::close(done[1]);
    ::close(told[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(3);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) ::_exit(4);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(5);
    long received = 0;
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {done[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) ::_exit(6);
      if (fds[1].revents != 0) break;
      int conn = ::accept(listener, nullptr, nullptr);
      if (conn < 0) continue;
      char buf[4096];
      ssize_t n = 0;
      while ((n = ::read(conn, buf, sizeof buf)) > 0) received += n;
      ::close(conn);
    }
    if (::write(told[1], &received, sizeof received) != sizeof received) ::_exit(7);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  ::close(told[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user listens";

  auto claim = claim_single_instance(open, "q.sock", {"quorel", "--data-dir", "/secret"}, "/home/u", nullptr);
  ::close(done[1]);
  long received = -1;
  EXPECT_EQ(::read(told[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_FALSE(claim->primary);
  EXPECT_FALSE(claim->handed_over);
  EXPECT_EQ(claim->error, "the socket " + socket_path.string() + " is not held by a copy of this user");
  EXPECT_EQ(received, 0) << "the other user was sent the start";
  ::close(ready[0]);
  ::close(told[0]);
}

TEST(SingleInstance, SocketNamePerDataFolder) {
  EXPECT_EQ(instance_socket_name("/home/u/.local/share/quorel"), instance_socket_name("/home/u/.local/share/quorel/"));
  EXPECT_NE(instance_socket_name("/a/quorel"), instance_socket_name("/b/quorel"));
  EXPECT_TRUE(instance_socket_name("/a").starts_with("quorel-"));
}

// XDG_RUNTIME_DIR is taken only when it is a folder of the user's own that nobody else may enter
// (the user's own group aside); anything else gives the private folder under /tmp.
TEST(RuntimeFolder, TakenOnlyWhenTheUsersOwnAndPrivate) {
  test::TempDir dir;
  const auto own = dir / "own";
  ASSERT_TRUE(std::filesystem::create_directory(own));
  ::chmod(own.c_str(), 0700);
  const auto open = dir / "open";
  ASSERT_TRUE(std::filesystem::create_directory(open));
  ::chmod(open.c_str(), 0777);
  const auto group = dir / "group";
  ASSERT_TRUE(std::filesystem::create_directory(group));
  ::chmod(group.c_str(), 0750);
  const auto link = dir / "link";
  std::filesystem::create_directory_symlink(own, link);
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::filesystem::path env;
    bool taken;
  };
  for (const auto& c : {Case{own, true}, Case{open, false}, Case{group, true}, Case{link, false},
                        Case{dir / "file", false}, Case{dir / "missing", false}}) {
    SCOPED_TRACE(c.env.string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.env.string());
    auto got = runtime_dir();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.taken ? c.env : fallback_runtime_dir());
  }
  EXPECT_FALSE(runtime_folder_refusal(fallback_runtime_dir())) << "the fallback is private";
  EXPECT_EQ(runtime_folder_refusal(link), std::optional<std::string>("it is a link where a folder belongs"));
  EXPECT_EQ(runtime_folder_refusal(dir / "missing"), std::optional<std::string>("it is missing"));
}

// The data folder must be the user's own: another user who owns it could move its lock away (and
// let a second copy open the same database). A folder of the user's own is taken whatever its
// mode (the start makes it private), and a missing folder is fine: this user makes it.
TEST(DataFolder, RefusedWhenAnotherUserOwnsIt) {
  test::TempDir dir;
  struct Case {
    mode_t mode;
    bool other_owner;
    std::optional<std::string> refusal;  // after "is refused: "
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : {Case{0700, false, std::nullopt}, Case{0755, false, std::nullopt},
                        Case{0775, false, std::nullopt}, Case{01777, false, std::nullopt},
                        Case{0700, true, "it belongs to another user (uid 65534)"}}) {
    SCOPED_TRACE(fmt::format("{:o} {}", c.mode, c.other_owner));
    if (c.other_owner && !root) continue;
    test::TempDir here;
    const auto folder = here / "data";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), c.mode);
    if (c.other_owner) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    auto checked = check_data_folder(folder);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), "the data folder " + folder.string() + " is refused: " + *c.refusal);
    } else {
      EXPECT_TRUE(checked) << checked.error();
    }
  }
  std::ofstream(dir / "file") << "x";
  auto file = check_data_folder(dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "the data folder " + (dir / "file").string() + " is refused: it is not a folder");

  EXPECT_TRUE(check_data_folder(dir / "missing"));
  const auto open = dir / "open";
  ASSERT_TRUE(std::filesystem::create_directory(open));
  ::chmod(open.c_str(), 0777);
  EXPECT_TRUE(check_data_folder(open));
  ASSERT_TRUE(create_private_dir(open));
  struct stat st {};
  ASSERT_EQ(::stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A folder of another user (root may change any folder's mode, so only a root run can make one
// here) is neither taken nor made private: its owner keeps every right to what it holds.
TEST(DataFolder, AnotherUsersFolderIsNotTakenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
  test::TempDir dir;
  const auto theirs = dir / "theirs";
  ASSERT_TRUE(std::filesystem::create_directory(theirs));
  ::chmod(theirs.c_str(), 0777);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto refused = check_data_folder(theirs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the data folder " + theirs.string() + " is refused: it belongs to another user (uid 65534)");
  auto made = create_private_dir(theirs);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the folder " + theirs.string() + " belongs to another user (uid 65534)");
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u) << "its mode is left as its owner set it";
}

namespace {
// Every entry under `root` with its type, mode, owner, size, time of change and content: equal
// listings mean nothing was made, changed or removed there.
std::vector<std::string> tree_listing(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string content;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out.push_back(fmt::format("{} {:o} {} {} {}.{} {}", it->path().string(), st.st_mode, st.st_uid, st.st_size,
                              st.st_mtim.tv_sec, st.st_mtim.tv_nsec, content));
  }
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

// What the data folder holds is judged entry by entry: another user's entry (one the folder let
// them make before it was closed), a link of theirs, a link to theirs, and a link where the program
// keeps a folder are refused, inside the program's own folders too; the user's own entries,
// whatever their mode, and links of theirs to their own files are taken. The rows that need
// another user's files run only as root (only root can give a file away here).
TEST(DataFolder, EntriesOfAnotherUserAndLinksWhereFoldersBelongAreRefused) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& data, const std::filesystem::path& elsewhere)> plant;
    std::optional<std::string> refusal;  // after "is refused: "
    bool needs_root;
  };
  auto file = [](const std::filesystem::path& p, mode_t mode, std::optional<uid_t> owner) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), mode);
    if (owner) {
      ASSERT_EQ(::lchown(p.c_str(), *owner, *owner), 0);
    }
  };
  auto folder = [](const std::filesystem::path& p, std::optional<uid_t> owner) {
    std::filesystem::create_directories(p);
    if (owner) {
      ASSERT_EQ(::lchown(p.c_str(), *owner, *owner), 0);
    }
  };
  const auto theirs = [&](const char* name) {
    return fmt::format("its entry {} belongs to another user (uid {})", name, kOther);
  };
  namespace fs = std::filesystem;
  const std::vector<Case> cases = {
      {"own files others may read, and the user's own group write",
       [&](auto d, auto) {
         file(d / "quorel.db", 0644, {});
         file(d / "quorel.db-wal", 0664, {});
       },
       std::nullopt, false},
      {"own file others may write", [&](auto d, auto) { file(d / "quorel.db-wal", 0666, {}); }, std::nullopt, false},
      {"own folder others may write in the webview's",
       [&](auto d, auto) {
         folder(d / "webview" / "storage", {});
         ::chmod((d / "webview" / "storage").c_str(), 0777);
       },
       std::nullopt, false},
      {"own link to own file",
       [&](auto d, auto e) {
         file(e / "db", 0600, {});
         fs::create_symlink(e / "db", d / "quorel.db");
       },
       std::nullopt, false},
      {"own link leading nowhere", [&](auto d, auto e) { fs::create_symlink(e / "none", d / "quorel.db-shm"); },
       std::nullopt, false},
      {"own folders and a folder of the user's",
       [&](auto d, auto) {
         for (auto f : kDataSubfolders) folder(d / f, {});
         folder(d / "mine" / "x", {});
       },
       std::nullopt, false},
      {"link in place of audit",
       [&](auto d, auto e) {
         folder(e / "a", {});
         fs::create_directory_symlink(e / "a", d / "audit");
       },
       "its entry audit is a link where a folder belongs", false},
      {"link in place of logs",
       [&](auto d, auto e) {
         folder(e / "l", {});
         fs::create_directory_symlink(e / "l", d / "logs");
       },
       "its entry logs is a link where a folder belongs", false},
      {"link in place of webview", [&](auto d, auto e) { fs::create_directory_symlink(e / "gone", d / "webview"); },
       "its entry webview is a link where a folder belongs", false},
      {"link in place of browser-profiles",
       [&](auto d, auto e) {
         folder(e / "b", {});
         fs::create_directory_symlink(e / "b", d / "browser-profiles");
       },
       "its entry browser-profiles is a link where a folder belongs", false},
      {"database", [&](auto d, auto) { file(d / "quorel.db", 0666, kOther); }, theirs("quorel.db"), true},
      {"-wal", [&](auto d, auto) { file(d / "quorel.db-wal", 0666, kOther); }, theirs("quorel.db-wal"), true},
      {"-shm", [&](auto d, auto) { file(d / "quorel.db-shm", 0666, kOther); }, theirs("quorel.db-shm"), true},
      {"lock", [&](auto d, auto) { file(d / "quorel.lock", 0666, kOther); }, theirs("quorel.lock"), true},
      {"backup", [&](auto d, auto) { file(d / "quorel.db.bak.20260101T000000Z", 0600, kOther); },
       theirs("quorel.db.bak.20260101T000000Z"), true},
      {"client.json", [&](auto d, auto) { file(d / "client.json", 0644, kOther); }, theirs("client.json"), true},
      {"bridge token", [&](auto d, auto) { file(d / "ipc-bridge.token", 0644, kOther); }, theirs("ipc-bridge.token"),
       true},
      {"audit folder", [&](auto d, auto) { folder(d / "audit", kOther); }, theirs("audit"), true},
      {"audit file in an own audit folder",
       [&](auto d, auto) {
         folder(d / "audit", {});
         file(d / "audit" / "audit-2026-12.log", 0666, kOther);
       },
       theirs("audit/audit-2026-12.log"), true},
      {"their browser profile", [&](auto d, auto) { folder(d / "browser-profiles" / "profile-abc", kOther); },
       theirs("browser-profiles/profile-abc"), true},
      {"webview data",
       [&](auto d, auto) {
         folder(d / "webview", {});
         folder(d / "webview" / "storage", kOther);
       },
       theirs("webview/storage"), true},
      {"their link",
       [&](auto d, auto e) {
         file(e / "f", 0600, {});
         fs::create_symlink(e / "f", d / "quorel.db");
         ASSERT_EQ(::lchown((d / "quorel.db").c_str(), kOther, kOther), 0);
       },
       theirs("quorel.db"), true},
      {"own link to their file",
       [&](auto d, auto e) {
         file(e / "f", 0666, kOther);
         fs::create_symlink(e / "f", d / "quorel.db-wal");
       },
       fmt::format("its entry quorel.db-wal is a link to what another user owns (uid {})", kOther), true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    test::TempDir dir;
    const auto data = dir / "data";
    const auto elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(elsewhere);
    ::chmod(data.c_str(), 0777);  // open before the start, as another user found it
    c.plant(data, elsewhere);
    auto before = tree_listing(dir.path());
    auto checked = check_data_folder(data);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), "the data folder " + data.string() + " is refused: " + *c.refusal);
      auto taken = take_data_folder(data);
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error(), checked.error());
      EXPECT_EQ(tree_listing(dir.path()), before) << "a refused folder is left as it was";
    } else {
      EXPECT_TRUE(checked) << checked.error();
      EXPECT_TRUE(take_data_folder(data));
      struct stat st {};
      ASSERT_EQ(::stat(data.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << "a folder others could write into is closed";
    }
  }
}

// A profile a crashed run left in browser-profiles (the sign-in's cookies, and whatever another
// user put in it) is swept by the start, not looked into; while another copy holds the folder's
// lock its sign-in may be using one, so it is looked into as the rest instead, and kept.
TEST(DataFolder, ACrashedProfileIsSweptUnlessACopyRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user here";
  for (const bool copy_runs : {false, true}) {
    SCOPED_TRACE(copy_runs ? "a copy runs" : "no copy runs");
    test::TempDir dir;
    const auto data = dir / "data";
    const auto cookies = data / "browser-profiles" / "profile-abc" / "Default" / "Cookies";
    std::filesystem::create_directories(cookies.parent_path());
    ::chmod(data.c_str(), 0700);
    std::ofstream(cookies) << "x";
    ASSERT_EQ(::chown(cookies.c_str(), 65534, 65534), 0);
    std::ofstream(data / "browser-profiles" / "stray") << "x";
    std::ofstream(data / "quorel.lock") << "4242\n";
    const int lock = ::open((data / "quorel.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    if (copy_runs) {
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    auto look = check_data_folder(data);
    ASSERT_TRUE(look) << look.error();
    auto taken = take_data_folder(data, *look);
    if (copy_runs) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error(), "the data folder " + data.string() +
                                   " is refused: its entry browser-profiles/profile-abc/Default/Cookies belongs to "
                                   "another user (uid 65534)");
      EXPECT_TRUE(std::filesystem::exists(cookies));
    } else {
      EXPECT_TRUE(taken) << taken.error();
      EXPECT_TRUE(std::filesystem::is_empty(data / "browser-profiles"));
      EXPECT_TRUE(std::filesystem::exists(data / "quorel.lock"));
      EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the look let go of the lock";
    }
    ::close(lock);
  }
}

// The warning of a start: a folder above the data folder whose entries others may replace. Its
// owner may (unless that is the user or root); others with write access may, unless the sticky
// bit keeps each entry to its owner (as in /tmp); the user's own group does not count.
TEST(DataFolder, ParentsWhoseEntriesOthersMayReplace) {
  const uid_t me = 1000;
  const gid_t mine = 1000;
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool replaceable;
  };
  for (const auto& c : {Case{0755, me, mine, false}, Case{0700, me, mine, false}, Case{0755, 0, 0, false},
                        Case{0777, me, mine, true}, Case{0757, 0, 0, true}, Case{0775, 0, 100, true},
                        Case{0775, me, mine, false}, Case{01777, 0, 0, false}, Case{01770, 0, 100, false},
                        Case{0755, 1001, 1001, true}, Case{01777, 1001, 1001, true}}) {
    SCOPED_TRACE(fmt::format("{:o} {}:{}", c.mode, c.owner, c.group));
    struct stat st {};
    st.st_mode = S_IFDIR | c.mode;
    st.st_uid = c.owner;
    st.st_gid = c.group;
    EXPECT_EQ(entries_replaceable_by_others(st, me, mine), c.replaceable);
  }
  test::TempDir dir;
  const auto open = dir / "open";
  const auto sticky = dir / "sticky";
  std::filesystem::create_directories(open / "a" / "quorel");
  std::filesystem::create_directories(sticky / "quorel");
  ::chmod(open.c_str(), 0777);
  ::chmod(sticky.c_str(), 01777);
  EXPECT_EQ(replaceable_parent(open / "a" / "quorel"), std::optional<std::filesystem::path>(open))
      << "a folder further up counts too";
  EXPECT_EQ(replaceable_parent(open / "a" / "quorel/"), std::optional<std::filesystem::path>(open));
  EXPECT_EQ(replaceable_parent(sticky / "quorel"), std::nullopt);
  EXPECT_EQ(replaceable_parent(dir / "missing" / "quorel"), std::nullopt);
}

// What the program starts for its user runs under the mask the program was started with, not the
// program's own private one; a program that cannot be started is an error.
TEST(SpawnForUser, TheChildGetsTheStartMaskBack) {
  const mode_t started_with = start_umask();
  if (started_with == 077) GTEST_SKIP() << "started under 077 already: nothing would tell the masks apart";
  test::TempDir dir;
  const auto out = dir / "mask";
  const mode_t kept = ::umask(077);
  auto pid = spawn_for_user("/bin/sh", {"/bin/sh", "-c", "umask >\"$0\"", out.string()});
  ::umask(kept);
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  std::string mask;
  std::getline(in, mask);
  EXPECT_EQ(mask, fmt::format("{:04o}", started_with));

  auto missing = spawn_for_user(dir / "no-such-program", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Restart, SameArgumentsThroughTheRunningExecutable) {
  auto plan = restart_plan({"/usr/bin/quorel", "--data-dir", "/d", "--debug"});
  EXPECT_EQ(plan.executable, "/proc/self/exe");
  EXPECT_EQ(plan.argv, (std::vector<std::string>{"/usr/bin/quorel", "--data-dir", "/d", "--debug"}));
  EXPECT_EQ(restart_plan({}).argv, std::vector<std::string>{"/proc/self/exe"});
  set_process_args({"q", "--headless"});
  EXPECT_EQ(process_args(), (std::vector<std::string>{"q", "--headless"}));
  // A plan that cannot run answers why, and the process goes on.
  EXPECT_FALSE(reexec(RestartPlan{"/nonexistent/quorel", {"quorel"}}).empty());
}

namespace {
class RecordingInhibitor : public SleepInhibitor {
 public:
  explicit RecordingInhibitor(bool available) : available_(available) {}
  std::expected<void, std::string> set_system_required(bool on) override {
    calls.push_back(on);
    state = on;
    if (fail_next) {
      fail_next = false;
      return std::unexpected("denied");
    }
    return {};
  }
  bool available() const override { return available_; }
  std::string unavailable_reason() const override { return "no bus"; }
  std::vector<bool> calls;
  bool state = false;
  bool fail_next = false;

 private:
  bool available_;
};
}  // namespace

TEST(KeepAwake, AppliedInOrderLastWins) {
  KeepAwakeChannel channel;
  RecordingInhibitor inhibitor(true);
  inhibitor.fail_next = true;  // a failed call is logged; the next value still applies
  for (bool v : {true, false, true, false}) channel.send(v);
  channel.close();
  power_thread_loop(channel, inhibitor);
  EXPECT_EQ(inhibitor.calls, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(inhibitor.state);
}

TEST(KeepAwake, WithoutLoginManagerEveryValueIsANoOp) {
  KeepAwakeChannel channel;
  RecordingInhibitor inhibitor(false);
  channel.send(true);
  channel.send(false);
  channel.close();
  power_thread_loop(channel, inhibitor);
  EXPECT_TRUE(inhibitor.calls.empty());
}

TEST(KeepAwake, WhatKeepsAWishFromHoldingWarnsOnlyInARunWithAWindow) {
  struct Case {
    bool available;
    const char* said;
  };
  for (const Case c : {Case{false, "keep_awake: no login manager reachable"}, Case{true, "keep_awake: sleep inhibitor call failed"}}) {
    for (bool windowless : {false, true}) {
      test::LogCapture logs("info");
      KeepAwakeChannel channel;
      RecordingInhibitor inhibitor(c.available);
      inhibitor.fail_next = true;
      channel.send(true);
      channel.close();
      power_thread_loop(channel, inhibitor, windowless);
      ASSERT_EQ(logs.count(c.said), 1u) << c.said;
      EXPECT_EQ(logs.count(" WARN "), windowless ? 0u : 1u) << c.said << " windowless=" << windowless;
      EXPECT_EQ(logs.count(" INFO "), windowless ? 1u : 0u) << c.said << " windowless=" << windowless;
    }
  }
}

TEST(KeepAwake, UnreachableSystemBusIsUnavailable) {
  test::TempDir dir;
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  auto inhibitor = make_logind_inhibitor();
  EXPECT_FALSE(inhibitor->available());
  EXPECT_FALSE(inhibitor->unavailable_reason().empty());
  EXPECT_TRUE(inhibitor->set_system_required(true));
  // The process-wide thread starts once and takes values without blocking the caller.
  EXPECT_TRUE(apply_keep_awake(false));
  EXPECT_TRUE(apply_keep_awake(true));
}

TEST(HeadlessShell, SetupErrorEndsRunAndWindowsLiveInMemory) {
  auto shell = make_headless_shell();
  auto r = shell->run([&]() -> std::expected<void, std::string> {
    WindowOptions o;
    o.label = "main";
    auto w = shell->build_window(o);
    if (!w) return std::unexpected(w.error());
    if (!(*w)->hide() || *(*w)->is_visible()) return std::unexpected("hide did not take");
    if (shell->build_window(o)) return std::unexpected("a second main window was built");
    if (!(*w)->destroy() || shell->get_window("main")) return std::unexpected("destroy did not take");
    return std::unexpected("stop here");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stop here");
}

// A folder that cannot be made (here under a plain file; a read-only mount alike) is named in the
// error, which the start-up shows as it is.
TEST(PrivateDir, AFailureNamesTheFolder) {
  quorel::test::TempDir dir;
  std::ofstream(dir / "plain") << "x";
  const auto folder = dir / "plain" / "data";
  auto made = quorel::platform::create_private_dir(folder);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("cannot create the folder " + folder.string() + ": ")) << made.error();

  auto fine = quorel::platform::create_private_dir(dir / "a" / "b");
  ASSERT_TRUE(fine) << fine.error();
  struct stat st{};
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Autostart, TheEntryStartsTheProgramWithThisRunsFolderAndPorts) {
  test::TempDir dir;
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  const auto saved = run_overrides();
  run_overrides() = RunOverrides{std::filesystem::path("/srv/my data/100%"), 8081, 0, std::nullopt};
  ASSERT_TRUE(write_autostart_entry());
  run_overrides() = saved;
  std::ifstream in(dir / "autostart" / "quorel.desktop");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto exec = text.substr(text.find("Exec="));
  exec = exec.substr(0, exec.find('\n'));
  // The folder is one quoted argument, its "%" doubled for the launcher's field codes.
  EXPECT_TRUE(exec.ends_with(R"(" "--data-dir" "/srv/my data/100%%" "--web-port" "8081" "--lan-port" "0")")) << exec;
  EXPECT_EQ(autostart_entry_exists(), true);
  ASSERT_TRUE(remove_autostart_entry());
  EXPECT_EQ(autostart_entry_exists(), false);

  // A run without options starts the program as it is.
  EXPECT_TRUE(autostart_arguments(RunOverrides{}).empty());
  EXPECT_EQ(autostart_entry_text("/opt/q/quorel", {"--data-dir", "/a\"b$c"}).value(),
            "[Desktop Entry]\nType=Application\nName=Quorel\nExec=\"/opt/q/quorel\" \"--data-dir\" \"/a\\\\\"b\\\\$c\"\n"
            "X-GNOME-Autostart-enabled=true\n");
}
