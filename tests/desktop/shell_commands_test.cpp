#include "desktop/shell_commands.hpp"
#include "desktop/window_debug_log.hpp"
#include "fakes/fake_shell.hpp"
#include "support/test_support.hpp"
#include "telemetry/crash_reporter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::desktop;

namespace {


// A browser that writes its argument count and arguments, one a line, to `out`.
std::filesystem::path stub_browser(const std::filesystem::path& dir, const std::string& name,
                                   const std::filesystem::path& out) {
  auto p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" << out.string()
                   << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

// Not executable at all: the start fails.
std::filesystem::path broken_browser(const std::filesystem::path& dir, const std::string& name) {
  auto p = dir / name;
  std::ofstream(p) << "#!/nonexistent/interpreter\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

BrowserLookup empty_lookup(const std::filesystem::path& bin) {
  BrowserLookup l;
  l.system_opener = "xdg-open";
  l.search_path = bin.string();
  return l;
}

}  // namespace

TEST(OpenExternalUrl, RefusesAnythingButHttpWithExactText) {
  test::TempDir dir;
  auto out = dir / "args";
  stub_browser(dir.path(), "xdg-open", out);
  auto lookup = empty_lookup(dir.path());
  for (std::string url : {"ftp://x", "file:///etc/passwd", "mailto:a@b.c", "", "javascript:alert(1)"}) {
    auto r = open_url_in_browser(url, lookup);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "izin verilmeyen URL: " + url);
  }
  EXPECT_EQ(open_url_in_browser("ftp://x", lookup).error(), "izin verilmeyen URL: ftp://x");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(is_web_url("HTTPS://EXAMPLE.ORG"));
  EXPECT_TRUE(is_web_url("  http://x"));
}

TEST(OpenExternalUrl, DefaultBrowserGetsTheUrlAsItsOnlyArgument) {
  test::TempDir dir;
  auto out = dir / "args";
  auto exe = stub_browser(dir.path(), "my browser", out);
  auto lookup = empty_lookup(dir.path());
  lookup.default_browser_command = "\"" + exe.string() + "\" --new-window";
  const std::string url = "https://example.org/a b?q=1;$(touch x)&r='s'";
  ASSERT_TRUE(open_url_in_browser(url, lookup));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }));
  EXPECT_EQ(test::read_file(out), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

// The browser outlives the program: any socket or file of ours it held would stay open after
// the program ends (the web port above all). Descriptors opened without close-on-exec, as a
// library may, must not reach it either.
TEST(OpenExternalUrl, TheBrowserHoldsNoDescriptorOfOurs) {
  test::TempDir dir;
  auto out = dir / "fds";
  auto exe = dir / "fd-browser";
  std::ofstream(exe) << "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '" << out.string()
                     << ".tmp'; mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  ::chmod(exe.c_str(), 0755);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec on purpose
  ASSERT_GE(sock, 0);
  const auto kept = dir / "kept-open";
  int file = ::open(kept.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  auto lookup = empty_lookup(dir.path());
  lookup.default_browser_command = exe.string();
  ASSERT_TRUE(open_url_in_browser("https://example.org", lookup));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }));
  ::close(sock);
  ::close(file);
  const auto fds = test::read_file(out);
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("kept-open"), std::string::npos) << fds;
}

TEST(OpenExternalUrl, FallsBackToKnownBrowserThenSystemOpenAndCollectsFailures) {
  test::TempDir dir;
  auto out = dir / "args";
  auto broken_default = broken_browser(dir.path(), "default-browser");
  broken_browser(dir.path(), "firefox");
  auto lookup = empty_lookup(dir.path());
  lookup.default_browser_command = broken_default.string();
  lookup.known_browsers = {"google-chrome", "firefox"};
  auto r = open_url_in_browser("http://x", lookup);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("URL açılamadı: varsayılan tarayıcı (" + broken_default.string() + "): "))
      << r.error();
  EXPECT_NE(r.error().find("; tarayıcı (" + (dir / "firefox").string() + "): "), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("; sistem açma: çalıştırılabilir yok: xdg-open"), std::string::npos) << r.error();

  // With the system opener present it takes the address.
  stub_browser(dir.path(), "xdg-open", out);
  ASSERT_TRUE(open_url_in_browser(" http://x ", lookup));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }));
  EXPECT_EQ(test::read_file(out), "1\nhttp://x\n");
}

// The system opener is waited for: how it ended decides, and a failure is its entry.
TEST(OpenExternalUrl, TheSystemOpenersEndDecides) {
  struct Case {
    const char* script;
    std::optional<std::string> error;
  };
  for (const auto& c : {Case{"exit 0", std::nullopt},
                        Case{"exit 4", "URL açılamadı: sistem açma: xdg-open çıkış kodu 4"},
                        Case{"kill -TERM $$", "URL açılamadı: sistem açma: xdg-open 15 sinyaliyle sonlandı"}}) {
    test::TempDir dir;
    auto opener = dir / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" > '" << (dir / "asked").string() << "'\n" << c.script << "\n";
    ::chmod(opener.c_str(), 0755);
    auto r = open_url_in_browser("https://example.org/a", empty_lookup(dir.path()));
    // It has ended by the time the answer comes: what it was asked is there.
    EXPECT_EQ(test::read_file(dir / "asked"), "https://example.org/a\n") << c.script;
    if (c.error) {
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(OpenExternalUrl, InstallPathUsedWhenNoKnownNameFound) {
  test::TempDir dir;
  auto out = dir / "args";
  std::filesystem::create_directories(dir / "opt");
  auto exe = stub_browser(dir / "opt", "chrome", out);
  auto lookup = empty_lookup(dir / "empty");
  lookup.known_browsers = {"google-chrome"};
  lookup.install_paths = {dir / "opt" / "missing", exe};
  ASSERT_TRUE(open_url_in_browser("https://x", lookup));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }));
}

TEST(OpenExternalUrl, ExecutableFromOpenCommand) {
  test::ScopedEnv pf("QUOREL_TEST_PF", "/opt/pf");
  test::ScopedEnv unset("QUOREL_TEST_UNSET", std::nullopt);
  EXPECT_EQ(exe_from_open_command("\"/opt/my browser/b\" --x \"%1\""), "/opt/my browser/b");
  EXPECT_EQ(exe_from_open_command("/usr/bin/firefox -new-tab %u"), "/usr/bin/firefox");
  EXPECT_EQ(exe_from_open_command("%QUOREL_TEST_PF%/b"), "/opt/pf/b");
  EXPECT_EQ(exe_from_open_command("%QUOREL_TEST_UNSET%/b"), "%QUOREL_TEST_UNSET%/b");
  EXPECT_EQ(exe_from_open_command("50%/b"), "50%/b");
  EXPECT_EQ(exe_from_open_command("\"/no/close"), std::nullopt);
  EXPECT_EQ(exe_from_open_command("   "), std::nullopt);
}

TEST(SuggestIpRange, PicksPrivateSubnet) {
  using A = InterfaceAddresses;
  EXPECT_EQ(pick_private_subnet(A{{"eth0", "10.0.0.5"}, {"wlan0", "192.168.1.20"}}),
            (IpRangeSuggestion{"192.168.1.1", "192.168.1.254"}));
  EXPECT_EQ(pick_private_subnet(A{{"eth0", "172.20.3.4"}}), (IpRangeSuggestion{"172.20.3.1", "172.20.3.254"}));
  EXPECT_EQ(pick_private_subnet(A{{"a", "fe80::1"}, {"b", "10.1.2.3"}, {"c", "172.16.0.9"}}),
            (IpRangeSuggestion{"10.1.2.1", "10.1.2.254"}));
  EXPECT_EQ(pick_private_subnet(A{{"eth0", "172.32.0.1"}}), std::nullopt);
  EXPECT_EQ(pick_private_subnet(A{{"eth0", "169.254.1.1"}, {"lo", "127.0.0.1"}}), std::nullopt);
  EXPECT_EQ(pick_private_subnet({}), std::nullopt);
  // The machine's own list is readable (the loopback at least) and never fails the command.
  EXPECT_FALSE(list_interface_addresses().empty());
}

TEST(ShellCommands, RendererLineReportFailureAndRestart) {
  test::TempDir dir;
  reset_window_debug_log_for_tests();
  log_window_debug_event("boot", std::nullopt);  // log off: nothing anywhere
  ASSERT_TRUE(init_window_debug_log(dir.path()));
  log_window_debug_event("boot", std::nullopt);
  EXPECT_NE(test::read_file(dir / "window-debug.log").find("event=renderer.boot \n"), std::string::npos);

  struct Keep : telemetry::Transport {
    std::vector<telemetry::Event> events;
    void send(telemetry::Event e) override { events.push_back(std::move(e)); }
    bool flush(std::chrono::milliseconds) override { return true; }
  };
  auto keep = std::make_shared<Keep>();
  telemetry::set_crash_client(
      std::make_shared<telemetry::CrashClient>(telemetry::ClientOptions{"r", "e", 100, nullptr}, keep));
  report_command_failure("plan_save", std::nullopt, std::nullopt);
  telemetry::set_crash_client(nullptr);
  ASSERT_EQ(keep->events.size(), 1u);
  EXPECT_EQ(keep->events[0].tags.at("error_kind"), "error");
  EXPECT_EQ(keep->events[0].tags.at("shell"), std::string(telemetry::kDesktopShellTag));
  EXPECT_EQ(keep->events[0].extra.at("error_detail"), "");

  test::FakeShell shell;
  restart_app(shell);
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"restart"});
}
