#include "app/run.hpp"

#include "core/app.hpp"
#include "app/bootstrap.hpp"
#include "app/window_shell.hpp"
#include "desktop/app_context.hpp"
#include "desktop/ipc_bridge.hpp"
#include "desktop/main_window.hpp"
#include "desktop/update_install.hpp"
#include "desktop/window_debug_log.hpp"
#include "log/daily_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "telemetry/crash_reporter.hpp"
#include "util/fd.hpp"

#include <fcntl.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <pthread.h>

namespace quorel::app {

namespace {

const std::string kLibTarget(log::kRoot);

std::optional<std::uint16_t> parse_port(std::string_view s) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
std::shared_ptr<const desktop::AppContext> build_context_on_big_stack() {
  struct Job {
    std::shared_ptr<const desktop::AppContext> ctx;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t th;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      j->ctx = std::make_shared<const desktop::AppContext>(
          desktop::generate_app_context(desktop::embedded_asset_set()));
    } catch (...) {
    }
    return nullptr;
  };
  if (pthread_create(&th, &attr, body, &job) != 0) {
    pthread_attr_destroy(&attr);
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(th, nullptr);
  return job.ctx;
}

// Installs logging for the whole process as the mode asks.
void install_logging(bool debug) {
  auto filter = choose_log_filter(debug, platform::env("QUOREL_LOG"));
  auto no_color = platform::env("NO_COLOR");
  bool colour = !(no_color && !no_color->empty());
  if (debug) {
    auto data = platform::app_data_dir();
    if (data) {
      auto folder = *data / "logs";
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      // The folder may be unusable; then the console keeps the log rather than nothing.
      const auto probe_path = folder / log::DailyFileSink::file_name("quorel.log", std::chrono::system_clock::now());
      if (util::Fd probe(::open(probe_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)); probe) {
        log::install(filter, std::make_unique<log::DailyFileSink>(folder, "quorel.log"), false);
        log::info(kLibTarget, "debug log dir", {{"path", folder.string()}});
        return;
      }
      log::install(filter, log::stderr_sink(), colour);
      log::warn(kLibTarget, "debug log file cannot be opened; writing to stderr", {{"path", folder.string()}});
      return;
    }
    log::install(filter, log::stderr_sink(), colour);
    log::warn(kLibTarget, "debug mode on but no log dir; writing to stderr");
    return;
  }
  log::install(filter, log::stdout_sink(), colour);
}

bool has_display() {
  auto x = platform::env("DISPLAY");
  auto w = platform::env("WAYLAND_DISPLAY");
  return (x && !x->empty()) || (w && !w->empty());
}

}  // namespace

std::expected<RunOptions, std::string> parse_args(const std::vector<std::string>& args) {
  RunOptions o;
  o.debug = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    auto value = [&](std::string_view name) -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", name));
      return args[++i];
    };
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--data-dir") {
      auto v = value(a);
      if (!v) return std::unexpected(v.error());
      o.data_dir = std::filesystem::absolute(*v);
    } else if (a == "--web-port" || a == "--lan-port" || a == "--ipc-bridge") {
      auto v = value(a);
      if (!v) return std::unexpected(v.error());
      auto p = parse_port(*v);
      // The servers take 0 as "any free port"; the bridge's port must be known to its client.
      if (!p || (*p == 0 && a == "--ipc-bridge")) {
        return std::unexpected(fmt::format("{}: not a port number: {}", a, *v));
      }
      (a == "--web-port" ? o.web_port : a == "--lan-port" ? o.lan_port : o.ipc_bridge_port) = *p;
    }
  }
  return o;
}

bool decide_debug(const std::vector<std::string>& args, const std::optional<std::string>& quorel_debug) {
  for (const auto& a : args) {
    if (a == "--debug") return true;
  }
  return quorel_debug && (*quorel_debug == "true" || *quorel_debug == "TRUE" || *quorel_debug == "1");
}

std::string default_log_directive(bool debug) { return debug ? "info,quorel_desktop_lib=debug" : "warn"; }

log::Filter choose_log_filter(bool debug, const std::optional<std::string>& quorel_log) {
  if (quorel_log) {
    if (auto f = log::Filter::parse(*quorel_log)) return *f;
  }
  return *log::Filter::parse(default_log_directive(debug));
}

namespace {
// Tasks wait on channels and stop signals whose sending ends the state holds (the audit writer,
// the auto-compute worker, the pollers); those ends must go while the runtime still exists, so
// the tasks see them closed instead of being woken later on a runtime that is gone.
void release_task_senders(core::AppState& state) {
  state.audit_sender->take();
  state.auto_compute->take();
  state.poller->take();
  state.manual_match_poller->take();
}
}  // namespace

void webview2_data_dir() {
  const std::string target = log::target("webview2_data_dir");
  if (platform::env("WEBVIEW2_USER_DATA_FOLDER")) return;
  // The webview keeps web sessions and cookies here, so it stays in the user's own data folder
  // (mode 0700); a machine-wide folder would share them with every user of the machine.
  auto data = platform::app_data_dir();
  if (!data) {
    log::warn(target, "could not create the private webview data dir; the webview uses its default");
    return;
  }
  auto folder = *data / "webview";
  if (auto r = platform::create_private_dir(folder); !r) {
    log::warn(target, "could not create the private webview data dir; the webview uses its default");
    return;
  }
  ::setenv("WEBVIEW2_USER_DATA_FOLDER", folder.c_str(), 1);
  log::info(target, "webview data dir → private user data folder", {{"path", folder.string()}});
}

void configure_shell(platform::Shell& shell) {
  using platform::Facility;
  using platform::Hook;
  shell.register_facility(Facility::crash_report_bridge, "debug=off");
  shell.register_facility(Facility::single_instance, "");
  shell.register_facility(Facility::autostart, "");
  shell.register_facility(Facility::opener, "");
  shell.register_facility(Facility::dialog, "");
  shell.register_facility(Facility::notification, "");
  shell.register_facility(Facility::updater, "win-x64");
  shell.register_facility(Facility::process, "");
  shell.set_second_instance_handler(desktop::on_second_instance);
  shell.register_hook(Hook::page_load);
  shell.set_page_load_handler(desktop::on_page_load);
  shell.register_hook(Hook::window_event);
  shell.set_window_event_handler(desktop::on_main_window_event);
  shell.register_hook(Hook::command_dispatcher);
  shell.register_hook(Hook::setup);
}

int run(int argc, char** argv) {
  platform::start_instant();
  const auto descriptor_limit = platform::raise_descriptor_limit();

  // SIGINT and SIGTERM are taken by the shell's loop; block them before any thread exists so
  // every thread inherits the mask and none of them dies of the signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<std::string> args(argv, argv + argc);
  // The update helper: started by the old version, it installs and starts the new one.
  if (auto apply = desktop::parse_apply_update_args(args)) {
    if (!*apply) {
      std::fprintf(stderr, "quorel: %s\n", apply->error().c_str());
      return 2;
    }
    auto done = desktop::apply_update(**apply);
    if (!done) std::fprintf(stderr, "quorel: update failed: %s\n", done.error().c_str());
    return done ? 0 : 1;
  }
  platform::set_process_args(args);
  auto opts = parse_args(args);
  if (!opts) {
    std::fprintf(stderr, "quorel: %s\n", opts.error().c_str());
    return 2;
  }
  platform::run_overrides() = platform::RunOverrides{opts->data_dir, opts->web_port, opts->lan_port};

  bool debug = decide_debug(args, platform::env("QUOREL_DEBUG"));
  if (debug) ::setenv("QUOREL_WINDOW_DEBUG", "1", 1);
  install_logging(debug);
  webview2_data_dir();
  auto crash_reporter = telemetry::init_crash_reporter([] { return app_mode(); });

  auto state = std::make_shared<core::AppState>();
  auto context = build_context_on_big_stack();
  if (!context) {
    std::fputs("the generated application context failed during creation\n", stderr);
    return 101;
  }

  bool headless = opts->headless || !has_display();
  auto page_target = std::make_shared<PageCommandTarget>();
  std::shared_ptr<platform::Shell> shell;
  if (!headless) {
    if (auto windowed = make_window_shell(context, page_target)) {
      shell = std::move(*windowed);
    } else {
      log::warn(kLibTarget, "no window: running headless", {{"error", windowed.error()}});
      headless = true;
    }
  }
  if (!shell) shell = platform::make_headless_shell();

  configure_shell(*shell);

  std::unique_ptr<runtime::Runtime> rt;
  std::unique_ptr<desktop::IpcBridge> bridge;
  std::expected<int, std::string> code = 0;
  try {
    code = shell->run([&]() -> std::expected<void, std::string> {
      rt = std::make_unique<runtime::Runtime>();
      core::AppHandle app{state, shell, rt->executor(), runtime::system_clock()};
      {
        std::lock_guard lk(page_target->mu);
        page_target->app = app;
      }
      log::info(kLibTarget, "quorel started", {{"version", context->version.text()}, {"mode", headless ? "headless" : "window"}});
      if (!descriptor_limit) log::warn(kLibTarget, "the open-descriptor limit could not be raised");
      if (opts->ipc_bridge_port) {
        auto data = platform::app_data_dir();
        if (!data) return std::unexpected("ipc bridge: " + data.error());
        auto started = desktop::IpcBridge::start(app, *opts->ipc_bridge_port, *data, context);
        if (!started) return std::unexpected("ipc bridge: " + started.error());
        bridge = std::move(*started);
      }
      // A start that fails without a window to show it ends the program instead.
      const bool exit_on_failure = headless || platform::headless_record(*shell) != nullptr;
      return desktop::setup_app(app, [exit_on_failure](core::AppHandle a) { return bootstrap(std::move(a), exit_on_failure); });
    });
  } catch (const std::exception& e) {
    code = std::unexpected(std::string(e.what()));
  }
  bridge.reset();
  {
    // The shell's page callbacks hold the target; the handle in it holds the shell.
    std::lock_guard lk(page_target->mu);
    page_target->app.reset();
  }
  if (!code) {
    std::fprintf(stderr, "error while running the application: %s\n", code.error().c_str());
    if (rt) rt->shutdown();
    return 101;
  }
  log::info(kLibTarget, "quorel stopping");
  release_task_senders(*state);
  // A WEÇOS sign-in window may wait for the user for minutes: told to end, it closes at its next
  // look at the cookies, well within the wait for the blocking work below.
  state->wecos_login->read([](const core::WecosLogin* login) {
    if (login) login->cancelled->store(true);
  });
  if (rt) rt->shutdown();
  // Blocking work still running (opening the database, for one) must end before the exit
  // handlers tear down OpenSSL and SQLite under it; work that hangs does not hold the exit.
  auto joined = std::async(std::launch::async, [] { runtime::blocking_pool().join(); });
  if (joined.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    log::warn(kLibTarget, "background work still running at exit");
    std::fflush(nullptr);
    std::_Exit(*code);
  }
  // A start still under way when the stop came may have installed more of them meanwhile; the
  // stopped runtime still exists to take their last notifications.
  release_task_senders(*state);
  return *code;
}

}  // namespace quorel::app
