// The GTK shell with a real WebKitGTK webview on a virtual display (ctest runs this program under
// xvfb-run and a session bus of its own): the pages' files come from the shell's resource
// callback, their command calls reach the invoke callback through the page bridge, events reach
// the page as data, subframes are refused, and the webview never leaves the application's origin.
#include "platform/gtk_shell.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace quorel::platform {
namespace {

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; connect-src 'self'";

// The page reports each finding through the bridge as the command "report".
const std::map<std::string, std::string, std::less<>> kPages = {
    {"/index.html", R"(<!doctype html><html><head><title>t</title></head><body>
<a id="out" href="http://127.0.0.1:65000/elsewhere" style="display:block;width:100vw;height:300px">out</a>
<script type="module" src="/test.js"></script>
</body></html>)"},
    {"/test.js", R"JS(
const ipc = window.__QUOREL_IPC__;
const report = (what, value) => ipc.invoke('report', { what, value: value === undefined ? null : value });
const frameDone = new Promise((resolve) => { window.frameDone = resolve; });
(async () => {
  await report('feed', ipc.updateFeed);
  await report('echo', await ipc.invoke('echo', { a: 1, s: 'ğüş' }));
  try { await ipc.invoke('fail', {}); await report('fail', 'no error'); } catch (e) { await report('fail', e); }
  const missing = await fetch('/missing.txt');
  await report('missing', missing.status);
  const f = document.createElement('iframe');
  f.src = '/frame.html';
  document.body.appendChild(f);
  await report('frame', await frameDone);
  await ipc.listen('ping', (p) => { report('ping', p).then(() => report('after-ping', null)); });
  await ipc.listen('move-away', () => window.moveAway());
  await report('listening', null);
})().catch((e) => report('page-error', String(e)));
window.moveAway = () => {
  document.getElementById('out').click();
  setTimeout(() => { location.href = 'http://127.0.0.1:65000/script'; }, 100);
  setTimeout(() => { location.href = 'file:///etc/hostname'; }, 300);
  setTimeout(() => report('still', location.href), 1500);
};
)JS"},
    {"/frame.html", R"(<!doctype html><html><body><script src="/frame.js"></script></body></html>)"},
    // A subframe has no bridge of its own; reaching the message handler directly is refused.
    {"/frame.js", R"JS(
(async () => {
  const own = typeof window.__QUOREL_IPC__;
  let answer;
  try {
    answer = JSON.parse(await window.webkit.messageHandlers.quorel.postMessage({ token: 'guess', command: 'echo', args: '{}' }));
  } catch (e) { answer = { thrown: String(e) }; }
  parent.frameDone({ own, answer });
})();
)JS"},
};

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, nlohmann::json> reports;
  std::vector<std::string> opened;
  std::vector<PageLoadEvent> loads;

  void put(const std::string& what, nlohmann::json value) {
    std::lock_guard lk(mu);
    reports[what] = std::move(value);
    cv.notify_all();
  }
  bool wait(const std::string& what, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, test::scaled(limit), [&] { return reports.contains(what); });
  }
};

GtkShellOptions test_options(Recorder& rec, std::shared_ptr<Shell>* shell_slot) {
  GtkShellOptions o;
  o.resource = [](std::string_view path) -> std::optional<PageResource> {
    auto it = kPages.find(path == "/" ? std::string_view("/index.html") : path);
    if (it == kPages.end()) return std::nullopt;
    bool html = it->first.ends_with(".html");
    return PageResource{it->second, html ? "text/html; charset=utf-8" : "text/javascript",
                        html ? std::optional<std::string>(std::string(kPolicy)) : std::nullopt};
  };
  o.invoke = [&rec, shell_slot](std::string command, std::string args_json, PageReply reply) {
    // Answered from another thread, as the program's commands are.
    std::thread([&rec, shell_slot, command, args_json, reply] {
      if (command == "echo") return reply(true, args_json);
      if (command == "fail") return reply(false, R"({"code":"E1","message":"boom"})");
      if (command == "report") {
        auto args = nlohmann::json::parse(args_json);
        std::string what = args.at("what");
        reply(true, "null");
        if (what == "listening") {
          (*shell_slot)->emit("ping", R"({"s":"a'\"); window.hacked = 1; //</script>","n":1})");
        }
        rec.put(what, args.at("value"));
        return;
      }
      reply(false, "\"unknown command\"");
    }).detach();
  };
  o.open_external = [&rec](const std::string& url) -> std::expected<void, std::string> {
    std::lock_guard lk(rec.mu);
    rec.opened.push_back(url);
    rec.cv.notify_all();
    return {};
  };
  o.update_feed = true;
  o.icon_width = 2;
  o.icon_height = 2;
  o.icon_rgba.assign(16, 200);
  return o;
}

// Before any module is loaded: a missing or broken module is a clear error, never a crash.
TEST(PlatformGtkShell, WindowModuleErrors) {
  auto dir = std::filesystem::temp_directory_path() / ("quorel-window-module-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / kWindowModuleFile) << "not a shared object";
  Recorder rec;
  std::shared_ptr<Shell> shell;
  struct Case {
    std::filesystem::path path;
    std::string error_start;
  } cases[] = {
      {dir / "absent.so", "the window module is missing: " + (dir / "absent.so").string()},
      {dir / kWindowModuleFile, "the window module " + (dir / kWindowModuleFile).string() + " cannot be loaded: "},
  };
  for (const auto& c : cases) {
    auto made = make_gtk_shell_from(c.path, test_options(rec, &shell));
    ASSERT_FALSE(made) << c.path;
    EXPECT_TRUE(made.error().starts_with(c.error_start)) << made.error();
  }
  std::filesystem::remove_all(dir);

  EXPECT_EQ(window_module_candidates("/opt/q/quorel"), (std::vector<std::filesystem::path>{"/opt/q/quorel-window.so"}));
  EXPECT_EQ(window_module_candidates("/usr/bin/quorel"),
            (std::vector<std::filesystem::path>{"/usr/bin/quorel-window.so", "/usr/lib/quorel/quorel-window.so"}));
}

TEST(PlatformGtkShell, PageBridgeEventsOriginAndNavigation) {
  Recorder rec;
  std::shared_ptr<Shell> shell;
  // The module as the build wrote it beside the program.
  auto made = make_gtk_shell_from(QUOREL_TEST_WINDOW_MODULE, test_options(rec, &shell));
  ASSERT_TRUE(made) << made.error();
  shell = *made;
  shell->set_page_load_handler([&rec](Shell&, const PageLoadEvent& e) {
    std::lock_guard lk(rec.mu);
    rec.loads.push_back(e);
  });

  std::thread driver;
  auto code = shell->run([&]() -> std::expected<void, std::string> {
    WindowOptions w;
    w.label = "main";
    w.title = "QuorelGtkTest";
    w.width = 800;
    w.height = 600;
    auto built = shell->build_window(w);
    if (!built) return std::unexpected(built.error());
    driver = std::thread([&] {
      bool ok = rec.wait("after-ping");
      if (ok) {
        // The page follows a web link and moves itself to a web address: both open in the
        // browser; a file address is refused. The page stays.
        shell->emit("move-away", "null");
        ok = rec.wait("still");
      }
      shell->exit(ok ? 0 : 3);
    });
    return {};
  });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0) << "the page never finished its reports";

  std::lock_guard lk(rec.mu);
  EXPECT_EQ(rec.reports["feed"], true) << "the shell's options say this copy checks for updates";
  EXPECT_EQ(rec.reports["echo"], (nlohmann::json{{"a", 1}, {"s", "ğüş"}}));
  EXPECT_EQ(rec.reports["fail"], (nlohmann::json{{"code", "E1"}, {"message", "boom"}}));
  EXPECT_EQ(rec.reports["missing"], 404);
  EXPECT_EQ(rec.reports["frame"]["own"], "undefined");
  EXPECT_EQ(rec.reports["frame"]["answer"], (nlohmann::json{{"error", std::string(kOriginNotAllowed)}}));
  EXPECT_EQ(rec.reports["ping"], (nlohmann::json{{"s", "a'\"); window.hacked = 1; //</script>"}, {"n", 1}}));
  EXPECT_EQ(rec.reports["still"], "quorel://app/index.html");
  EXPECT_EQ(rec.opened,
            (std::vector<std::string>{"http://127.0.0.1:65000/elsewhere", "http://127.0.0.1:65000/script"}));
  EXPECT_FALSE(rec.reports.contains("page-error")) << rec.reports["page-error"];
  bool finished = false;
  for (const auto& l : rec.loads) {
    if (l.phase == PageLoadEvent::Phase::finished && l.url == "quorel://app/index.html") finished = true;
  }
  EXPECT_TRUE(finished);
}

TEST(PlatformGtkShell, UrlOrigins) {
  struct Case {
    std::string_view url, origin;
    bool within;
  } cases[] = {
      {"quorel://app/index.html", "quorel://app", true},
      {"quorel://app", "quorel://app", true},
      {"quorel://app?x=1", "quorel://app", true},
      {"quorel://apple/index.html", "quorel://app", false},
      {"quorel://app.evil/index.html", "quorel://app", false},
      {"http://127.0.0.1:1420/", "quorel://app", false},
      {"quorel://app/", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_within_origin(c.url, c.origin), c.within) << c.url;
  EXPECT_EQ(url_origin("http://127.0.0.1:1420/index.html"), "http://127.0.0.1:1420");
  EXPECT_EQ(url_origin("quorel://app"), "quorel://app");
  EXPECT_EQ(url_origin("no-scheme"), "");
  EXPECT_EQ(url_origin("x:///path"), "");
}

}  // namespace
}  // namespace quorel::platform
