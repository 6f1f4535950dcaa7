// The DevTools driver against Debian's chromium: launch over the debugging pipe, the first tab,
// navigation to a loopback page, scripts, cookies, and a close that leaves no process or profile.
#include "fakes/http_server.hpp"
#include "platform/browser.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using namespace quorel::platform;
using quorel::fakes::FakeHttpServer;
using quorel::fakes::FakeResponse;
namespace test = quorel::test;

namespace {

bool process_gone(int pid) { return ::kill(pid, 0) != 0; }

}  // namespace

TEST(BrowserScripts, QuotingAndTheInPageFetch) {
  EXPECT_EQ(quote_js_string("a'b"), "'a\\'b'");
  EXPECT_EQ(quote_js_string("a\\b"), "'a\\\\b'");
  EXPECT_EQ(quote_js_string("\\'"), "'\\\\\\''");  // doubled first: three backslashes, then the apostrophe
  EXPECT_EQ(quote_js_string("a\nb\rc\x01\u2028\u2029"), "'a\\nb\\rc\\x01\\u2028\\u2029'");
  EXPECT_EQ(quote_js_string("Öğrenci"), "'Öğrenci'");

  EXPECT_EQ(build_in_page_fetch_script("GET", "https://x/api", std::nullopt, std::nullopt),
            "(async () => { try { const r = await fetch('https://x/api', { method: 'GET' }); const body = await "
            "r.text(); return JSON.stringify({ status: r.status, body }); } catch (e) { return JSON.stringify({ "
            "status: 0, error: String(e) }); } })()");
  auto post = build_in_page_fetch_script("POST", "/a", std::string("t'k"), std::string("{\"a\":1}"));
  EXPECT_NE(post.find("{ method: 'POST', headers: { 'Authorization': 'Bearer ' + 't\\'k', 'Content-Type': "
                      "'application/json' }, body: '{\"a\":1}' }"),
            std::string::npos)
      << post;
}

TEST(BrowserFind, PathThenFixedLocationsThenNothing) {
  test::TempDir dir;
  auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  { std::ofstream(bin / "chromium") << "#!/bin/sh\n"; }
  std::filesystem::permissions(bin / "chromium", std::filesystem::perms::owner_all);
  auto dev = dir / "Edge Dev" / "msedge.exe";
  std::filesystem::create_directories(dev.parent_path());
  { std::ofstream(dev) << ""; }
  EXPECT_EQ(find_browser_executable(bin.string(), {dir / "none", dev}), bin / "chromium");
  EXPECT_EQ(find_browser_executable((dir / "empty").string(), {dir / "none", dev}), dev);
  auto none = find_browser_executable("", {dir / "none"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "tarayici_bulunamadi");
}

class BrowserLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http.on("GET", "/", [](const quorel::fakes::FakeRequest&) {
      return FakeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}, {"Set-Cookie", "oturum=abc; Path=/"}},
                          "<html><body><div id=hazir>Merhaba</div></body></html>"};
    });
    http.on("POST", "/api", [](const quorel::fakes::FakeRequest& r) {
      return FakeResponse::json(nlohmann::json{{"cookie", r.headers.count("cookie") ? r.headers.at("cookie") : ""}}.dump());
    });
  }
  FakeHttpServer http;
  test::TempDir data;
};

TEST_F(BrowserLaunchTest, HeadlessTabNavigatesEvaluatesAndKeepsCookies) {
  auto profiles = data / "browser-profiles";
  int pid = 0;
  std::filesystem::path profile;
  {
    auto browser = launch_headless_browser(profiles);
    ASSERT_TRUE(browser) << browser.error().message;
    pid = (*browser)->pid();
    profile = (*browser)->profile();
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    EXPECT_EQ(std::filesystem::status(profile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    auto tab = (*browser)->first_tab();
    ASSERT_TRUE(tab) << tab.error().message;
    ASSERT_TRUE(tab->navigate(http.base_url() + "/")) << "navigate";
    EXPECT_TRUE(tab->wait_for_selector("#hazir", std::chrono::seconds(5)));
    EXPECT_EQ(tab->current_url().value_or(""), http.base_url() + "/");
    EXPECT_EQ(tab->evaluate("document.getElementById('hazir').textContent").value_or(""), "\"Merhaba\"");
    auto bad = tab->evaluate("throw new Error('olmadı')");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("olmadı"), std::string::npos);

    ASSERT_TRUE(tab->set_cookie("krm_kod", "K42", http.base_url() + "/"));
    auto cookies = tab->cookies();
    ASSERT_TRUE(cookies);
    EXPECT_NE(std::ranges::find(*cookies, BrowserCookie{"oturum", "abc"}), cookies->end());
    EXPECT_NE(std::ranges::find(*cookies, BrowserCookie{"krm_kod", "K42"}), cookies->end());

    auto fetched = tab->evaluate(build_in_page_fetch_script("POST", http.base_url() + "/api", std::nullopt, std::string("{}")),
                                 true, std::chrono::seconds(10));
    ASSERT_TRUE(fetched) << fetched.error().message;
    auto answer = nlohmann::json::parse(nlohmann::json::parse(*fetched).get<std::string>());
    EXPECT_EQ(answer["status"], 200);
    EXPECT_NE(answer["body"].get<std::string>().find("krm_kod=K42"), std::string::npos);
  }
  // The last handle closed the browser and removed its profile.
  EXPECT_TRUE(test::eventually([&] { return process_gone(pid); }, std::chrono::seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST_F(BrowserLaunchTest, VisibleLaunchesShareNothing) {
  auto profiles = data / "browser-profiles";
  {
    auto first = launch_browser(profiles);
    ASSERT_TRUE(first) << first.error().message;
    auto tab = (*first)->first_tab();
    ASSERT_TRUE(tab) << tab.error().message;
    ASSERT_TRUE(tab->navigate(http.base_url() + "/"));
    ASSERT_FALSE(tab->cookies()->empty());
  }
  auto second = launch_browser(profiles);
  ASSERT_TRUE(second) << second.error().message;
  {
    auto tab = (*second)->first_tab();
    ASSERT_TRUE(tab);
    EXPECT_TRUE(tab->cookies()->empty());
  }
}

TEST(BrowserMissing, NoExecutableStartsNothing) {
  test::TempDir data;
  auto r = launch_browser_with({.headless = true, .profiles_root = data / "p", .executable = data / "yok" / "chromium"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("browser launch: ")) << r.error().message;
  EXPECT_TRUE(!std::filesystem::exists(data / "p") || std::filesystem::is_empty(data / "p"));
}

// A browser whose child keeps the answer pipe open after the browser itself has gone: the reader
// goes on waiting for the pipe's end, idle, while the handle is being closed. It must not signal
// anything then: the process is reaped, and its number is no longer ours. Run as the first process
// of a process namespace of its own with a bystander beside it, so that a signal to every process
// reaches only the bystander.
TEST(BrowserClose, AnIdleReaderSignalsNothingOnceTheProcessIsReaped) {
  test::TempDir data;
  auto fake = data / "browser";
  {
    std::ofstream out(fake);
    // Answers the first call, leaves a child holding the pipes for four seconds, and exits.
    out << "#!/bin/sh\nprintf '{\"id\":1,\"result\":{}}\\000' >&4\n(sleep 4) &\nexit 0\n";
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    int flags = CLONE_NEWPID | (::geteuid() == 0 ? 0 : CLONE_NEWUSER);
    if (::unshare(flags) != 0) ::_exit(77);
    pid_t inner = ::fork();
    if (inner < 0) ::_exit(2);
    if (inner == 0) {
      // The bystander ends on SIGUSR1 alone, so its end says whether anything else reached it.
      sigset_t usr1;
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      sigprocmask(SIG_BLOCK, &usr1, nullptr);
      pid_t bystander = ::fork();
      if (bystander == 0) {
        int sig = 0;
        sigwait(&usr1, &sig);
        ::_exit(0);
      }
      {
        auto browser = launch_browser_with(
            {.headless = true, .profiles_root = data / "p", .executable = fake, .idle_timeout = std::chrono::seconds(1)});
        if (!browser) ::_exit(3);
        // Closed at once: the close waits for the pipe's end, the child's four seconds, and the
        // reader goes idle past its one-second limit meanwhile.
      }
      ::kill(bystander, SIGUSR1);
      int status = 0;
      ::waitpid(bystander, &status, 0);
      ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(inner, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no process namespace here";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the stand-in browser did not start";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the bystander was killed";
}

namespace {

// A stand-in browser: a script that notes each start in `starts` and then behaves as `body` says.
std::filesystem::path stand_in(const std::filesystem::path& dir, const std::string& body) {
  auto path = dir / "browser";
  std::ofstream(path) << "#!/bin/bash\necho $$ >> '" << (dir / "starts").string() << "'\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

std::vector<int> starts(const std::filesystem::path& dir) {
  std::vector<int> out;
  std::ifstream in(dir / "starts");
  for (int pid; in >> pid;) out.push_back(pid);
  return out;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers the first call, then waits for Browser.close.
constexpr const char* kAnswers =
    "printf '{\"id\":1,\"result\":{}}\\000' >&4\n"
    "while IFS= read -r -d '' m <&3; do case $m in *Browser.close*) exit 0;; esac; done\n";

}  // namespace

// A browser that does not answer its first call is ended and one more is started; the handle is
// the second one's, and browser.log says what the first one was doing.
TEST(BrowserStart, AnUnansweredFirstCallStartsOneMore) {
  test::TempDir data;
  auto once = (data / "once").string();
  auto exe = stand_in(data.path(), "if [ ! -e '" + once + "' ]; then : > '" + once + "'; exec sleep 300; fi\n" +
                                       std::string(kAnswers));
  auto browser = launch_browser_with({.headless = true,
                                      .profiles_root = data / "p",
                                      .executable = exe,
                                      .log_dir = data / "logs",
                                      .first_answer_timeout = test::scaled(std::chrono::milliseconds(3000))});
  ASSERT_TRUE(browser) << browser.error().message;
  auto pids = starts(data.path());
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(process_gone(pids[0])) << "the browser that did not answer still runs";
  EXPECT_EQ((*browser)->pid(), pids[1]);
  auto log = read_text(data / "logs" / "browser.log");
  EXPECT_NE(log.find("[" + std::to_string(pids[0]) + "] no answer; the browser's processes now:"), std::string::npos) << log;
  // The snapshot names the waiting process and its threads.
  EXPECT_NE(log.find("process " + std::to_string(pids[0]) + " browser\n  thread " + std::to_string(pids[0]) + " sleep S"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[" + std::to_string(pids[1]) + "] <- 1"), std::string::npos) << log;
  browser->reset();
  EXPECT_TRUE(process_gone(pids[1]));
  EXPECT_TRUE(std::filesystem::is_empty(data / "p"));
}

// A second start that fails too names what both starts saw, never that no browser is installed;
// nothing is left running and no profile stays.
TEST(BrowserStart, TwoFailedStartsSayWhatWasSeen) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  auto timeout = test::scaled(std::chrono::milliseconds(3000));
  const std::vector<Case> cases{
      {"never answers", "exec sleep 300\n",
       "browser launch: Target.setDiscoverTargets: no answer within " + std::to_string(timeout.count()) +
           " ms, on both starts"},
      {"exits at once", "echo 'cannot open display' >&2\nexit 3\n",
       "browser launch: the browser exited with status 3; its last lines: cannot open display, on both starts"},
      // (SIGKILL: no core file is left behind.)
      {"killed", "echo 'about to be killed' >&2\nkill -KILL $$\n",
       "browser launch: the browser ended by signal 9; its last lines: about to be killed, on both starts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    auto exe = stand_in(data.path(), c.body);
    auto r = launch_browser_with({.headless = true,
                                  .profiles_root = data / "p",
                                  .executable = exe,
                                  .log_dir = data / "logs",
                                  .first_answer_timeout = timeout});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    auto pids = starts(data.path());
    EXPECT_EQ(pids.size(), 2u);
    for (int pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
    EXPECT_TRUE(std::filesystem::is_empty(data / "p"));
  }
}

// The profiles folder holds the sign-ins' cookies: a folder that is not the user's own (made first
// by another user under the shared temporary folder), a link or a file in its place starts no
// browser and makes no profile there.
TEST(BrowserStart, AProfilesFolderNotTheUsersOwnIsRefused) {
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const std::filesystem::path& root, const std::filesystem::path& elsewhere)> make;
  };
  const std::vector<Case> cases{
      {"another user's folder", true,
       [](const auto& root, const auto&) {
         std::filesystem::create_directory(root);
         ::chmod(root.c_str(), 0777);
         ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
       }},
      {"a link to a folder", false,
       [](const auto& root, const auto& elsewhere) {
         std::filesystem::create_directory(elsewhere);
         std::filesystem::create_directory_symlink(elsewhere, root);
       }},
      {"a file", false, [](const auto& root, const auto&) { std::ofstream(root) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    test::TempDir data;
    auto exe = stand_in(data.path(), "exec sleep 300\n");
    c.make(data / "p", data / "elsewhere");
    auto r = launch_browser_with({.headless = true, .profiles_root = data / "p", .executable = exe, .log_dir = data / "logs"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "browser launch: the profiles folder " + (data / "p").string() +
                                     " is not a folder of this user's own");
    EXPECT_TRUE(starts(data.path()).empty());
    if (std::filesystem::is_directory(data / "p")) EXPECT_TRUE(std::filesystem::is_empty(data / "p"));
  }
}
