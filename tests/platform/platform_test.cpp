#include "platform/autostart.hpp"
#include "platform/paths.hpp"
#include "platform/power.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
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

// Two starts on one data folder never both run, whether the runtime folder can take the
// hand-over's socket or not (one another user made first is refused, as a plain file is here):
// the lock lies in the data folder itself. Each claim opens the lock file anew, so the second
// meets the first's lock as another process would.
TEST(SingleInstance, OneCopyPerDataFolderWhateverTheRuntimeFolder) {
  const auto kept_overrides = run_overrides();
  struct Case {
    const char* name;
    bool runtime_usable;
  };
  for (auto [name, usable] : {Case{"private runtime folder", true}, Case{"runtime folder refused", false}}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const auto data = dir / "data";
    const auto runtime = dir / "runtime";
    if (usable) {
      ASSERT_TRUE(std::filesystem::create_directory(runtime));
    } else {
      std::ofstream(runtime) << "not a folder";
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

    EXPECT_FALSE(claim_for_shell(nullptr)) << "a second start on the folder ends";
    if (usable) {
      EXPECT_TRUE(test::eventually([&] { return handed == 1; })) << "and was handed over";
    } else {
      EXPECT_EQ(handed, 0);
    }

    first->reset();
    auto next = claim_for_shell(nullptr);
    ASSERT_TRUE(next && *next) << "once the first has ended, a start runs";
  }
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

TEST(SingleInstance, SocketNamePerDataFolderAndPrivateRuntimeDir) {
  EXPECT_EQ(instance_socket_name("/home/u/.local/share/quorel"), instance_socket_name("/home/u/.local/share/quorel/"));
  EXPECT_NE(instance_socket_name("/a/quorel"), instance_socket_name("/b/quorel"));
  EXPECT_TRUE(instance_socket_name("/a").starts_with("quorel-"));
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(*runtime_dir(), "/run/user/1000");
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
  EXPECT_EQ(autostart_entry_text("/opt/q/quorel", {"--data-dir", "/a\"b$c"}),
            "[Desktop Entry]\nType=Application\nName=Quorel\nExec=\"/opt/q/quorel\" \"--data-dir\" \"/a\\\\\"b\\\\$c\"\n"
            "X-GNOME-Autostart-enabled=true\n");
}
