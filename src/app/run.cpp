#include "app/run.hpp"

#include "core/app.hpp"
#include "app/bootstrap.hpp"
#include "app/window_shell.hpp"
#include "config/keys.hpp"
#include "core/pollers.hpp"
#include "desktop/app_context.hpp"
#include "desktop/ipc_bridge.hpp"
#include "desktop/main_window.hpp"
#include "desktop/update_install.hpp"
#include "desktop/window_debug_log.hpp"
#include "log/daily_file.hpp"
#include "platform/file_write.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "telemetry/crash_reporter.hpp"
#include "util/fd.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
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
  const auto no_color = platform::env("NO_COLOR");
  // Colours only where somebody reads them: escapes in a file or a pipe are noise.
  const bool colour = log::colour_wanted(debug ? STDERR_FILENO : STDOUT_FILENO, no_color);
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

// The sign-in addresses of the desktop UI go to the terminal, never to the log: each holds a
// secret.
void print_ui_address(const std::string& address) {
  static std::atomic<bool> first{true};
  if (first.exchange(false)) {
    std::fprintf(stderr,
                 "quorel: the desktop UI, for a browser on this computer (the address opens once):\n  %s\n",
                 address.c_str());
  } else {
    std::fprintf(stderr, "quorel: that address was opened; the next browser opens:\n  %s\n", address.c_str());
  }
  std::fflush(stderr);
}

// The sign-in address is held back until everything the start needs listens: a start that then
// ends (its web port taken, say) must not have handed out an address that leads nowhere. Only the
// newest address waits; the older one could no longer be used.
class UiAddressGate {
 public:
  void announce(const std::string& address) {
    std::lock_guard lk(mu_);
    if (open_) {
      print_ui_address(address);
    } else {
      pending_ = address;
    }
  }
  void open() {
    std::lock_guard lk(mu_);
    if (open_) return;
    open_ = true;
    if (pending_) print_ui_address(*pending_);
    pending_.reset();
  }

 private:
  std::mutex mu_;
  bool open_ = false;
  std::optional<std::string> pending_;
};

bool has_display() {
  auto x = platform::env("DISPLAY");
  auto w = platform::env("WAYLAND_DISPLAY");
  return (x && !x->empty()) || (w && !w->empty());
}

}  // namespace

std::expected<RunOptions, std::string> parse_args(const std::vector<std::string>& args) {
  RunOptions o;
  o.debug = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inline_value;
    if (a.starts_with("--")) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        inline_value = a.substr(eq + 1);
        a.resize(eq);
      }
    }
    auto value = [&](std::string_view name) -> std::expected<std::string, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", name));
      return args[++i];
    };
    const bool takes_value = a == "--data-dir" || a == "--web-port" || a == "--lan-port" || a == "--ipc-bridge";
    if (inline_value && !takes_value) return std::unexpected(fmt::format("{} takes no value", a));
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--debug") {
      o.debug = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--data-dir") {
      auto v = value(a);
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return std::unexpected(std::string("--data-dir needs a folder"));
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
    } else if (a.starts_with("-")) {
      return std::unexpected(fmt::format("unknown option: {}", a));
    } else {
      return std::unexpected(fmt::format("unexpected argument: {}", a));
    }
  }
  return o;
}

std::string usage_text() {
  return "usage: quorel [--headless] [--data-dir DIR] [--web-port N] [--lan-port N] [--ipc-bridge N] [--debug]\n"
         "       quorel --help | --version\n";
}

std::string help_text() {
  return usage_text() + fmt::format(R"(
Quorel: the working hub of an institution of individual and group lessons. It mirrors people and
entries/exits from the Zuv attendance server, keeps lesson plans and reports attendance.

Options:
  --headless       no window, even with a display. A program without a window serves its desktop
                   UI to a browser on this computer and prints the one-time address to open.
  --data-dir DIR   the data folder (default $XDG_DATA_HOME/quorel, else ~/.local/share/quorel)
  --web-port N     the web server of the LAN's browsers, on every address (default: the port of
                   the settings, 8080; 0: any free port)
  --lan-port N     the LAN server of the display screens and phones, on every address (default:
                   the port of the settings, 8787; 0: any free port)
  --ipc-bridge N   the desktop UI and command bridge on 127.0.0.1:N, also with a window (without
                   a window and without this option: 127.0.0.1:{}, the next free port up to {},
                   else any free port)
  --debug          log at debug level into DATA/logs/quorel.log.YYYY-MM-DD
  --help           this text
  --version        the version

Environment:
  Keys (64 hexadecimal digits each; unset: read from $XDG_CONFIG_HOME/quorel/keys.json, else
  ~/.config/quorel/keys.json, mode 0600, where the first two are generated for a new database;
  the service key is never generated):
    QUOREL_DB_KEY          the database's key
    QUOREL_MASTER_KEY      seals the stored passwords and secrets
    QUOREL_SERVICE_KEY     signs the requests to the worker and mobile services
    QUOREL_INITIAL_ADMIN_PASSWORD  the password of the "admin" made for an adopted older
                           database (else a generated one in the file initial-admin-password
                           beside keys.json)
    QUOREL_DISABLE_SCHEMA_RECONCILE, QUOREL_ASSUME_SCHEMA_BASELINE  set (any value): an older
                           database is not adopted / is taken as having the first schema
  Outside services (unset: the maker's own addresses):
    QUOREL_TENANT_CHECK_URL  the institution lookup of the setup wizard
    QUOREL_WORKER_URL      the worker service: the institution's registration, screen codes
    QUOREL_RELAY_URL, QUOREL_PRESENCE_URL  the relay and presence services of the screens
    QUOREL_MOBILE_URL      the mobile companion's service
    QUOREL_UPDATE_URL      the update feed (unset: no update checks), with
    QUOREL_UPDATE_PUBKEY   the key its packages are signed with and
    QUOREL_UPDATE_CA_FILE  a certificate authority to trust for it besides the system's
    QUOREL_CRASH_DSN       where crash reports go (unset: none are sent)
    QUOREL_MEBBIS_URL, QUOREL_WECOS_URL, QUOREL_BKDS_SITE_URL  the MEBBİS, WEÇOS and BKDS sites
    QUOREL_BKDS_API_URL    the BKDS records' API
    QUOREL_MDNS_BIND       127.x.y.z:PORT: the phones' mDNS answers on loopback only
  Log:
    QUOREL_LOG             the filter, for example "info" or "warn,quorel_desktop_lib=debug"
                           (default "warn"; with --debug "info,quorel_desktop_lib=debug")
    QUOREL_DEBUG           "1", "true" or "TRUE": as --debug
    QUOREL_WINDOW_DEBUG    "1", "true" or "TRUE": the window's own log, DATA/window-debug.log
                           (--debug turns it on)
    NO_COLOR               set: no colours (there are none unless the log goes to a terminal)
  Tests:
    QUOREL_TEST_SAVE_PATH  without a window: the file every save dialog answers (unset: the
                           dialog is cancelled, so exports are not written)
    QUOREL_UI_DEV          "1", in a debug build with a window: the UI's development server
    QUOREL_CLOCK_START     an RFC 3339 instant, for tests and trials: the program's clock reads
                           it at the start and runs on from there (its today, its schedules)
    QUOREL_TEST_TIME_SCALE read by the tests, not by the program: they wait N times longer
    QUOREL_PRESET          read by scripts/test, not by the program: the build preset
)",
                                    kDefaultUiPort, kDefaultUiPort + kDefaultUiPortTries - 1);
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

// The long-running tasks the state holds, each stopped its own way while the runtime still runs:
// the pollers by their signal, their grace and then an abort; the lesson watcher and the phone
// link's producer and mDNS advertiser by their signals; the presence publisher and a MEBBİS job
// by an abort. Completes when those with a handle have ended.
runtime::awaitable<void> stop_held_tasks(std::shared_ptr<core::AppState> state, std::shared_ptr<runtime::Clock> clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto& s = *state;
  if (auto stop = s.mobile_watcher_stop->take(); stop && *stop) (*stop)->signal();
  if (auto stop = s.mobile_producer_stop->take(); stop && *stop) (*stop)->signal();
  if (auto stop = s.mobile_stop->take(); stop && *stop) (*stop)->signal();
  std::vector<runtime::TaskHandle> aborted;
  for (auto* slot : {s.mobile_task.get(), s.mebbis_job.get()}) {
    if (auto task = slot->take(); task && *task) {
      task->abort();
      aborted.push_back(std::move(*task));
    }
  }
  auto poller = s.poller->take().value_or(nullptr);
  auto manual = s.manual_match_poller->take().value_or(nullptr);
  co_await (core::stop_activity_poller(std::move(poller), *clock) &&
            core::stop_manual_match_poller(std::move(manual), *clock));
  for (const auto& task : aborted) co_await task.join();
}

// Everything else of the state that lives on the runtime (task handles and their strands, stop
// signals, the screens' producers, the LAN address watch) goes while the stopped runtime still
// exists: freed after it, each would reach into a loop that is gone.
void release_runtime_holds(core::AppState& state) {
  release_task_senders(state);
  state.mobile_watcher_stop->take();
  state.mobile_producer_stop->take();
  state.mobile_stop->take();
  state.mobile_task->take();
  state.mebbis_job->take();
  state.screen_registry->take();
  state.lan_ip->take();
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
  // Everything the program writes is its user's alone, whatever mask it was started with: the
  // database and the write-ahead files SQLite makes beside it, the audit log, the logs, backups
  // and the bridge's files hold the institution's people and the keys to its desktop UI. A
  // replaced export keeps the mode it had. The mask it was started with is kept for what it
  // starts on the user's behalf (a browser, the system's opener).
  platform::record_start_umask();
  ::umask(077);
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
    if (done && *done == desktop::UpdateApplied::already_installed)
      std::fprintf(stderr, "quorel: version %s is installed already\n", (*apply)->version.c_str());
    return done ? 0 : 1;
  }
  auto opts = parse_args(args);
  if (!opts) {
    std::fprintf(stderr, "quorel: %s\n%s", opts.error().c_str(), usage_text().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (opts->version) {
    std::printf("quorel %s\n", QUOREL_VERSION);
    return 0;
  }
  // A clock that does not read ends the start before anything is opened.
  auto clock = runtime::program_clock(platform::env("QUOREL_CLOCK_START"));
  if (!clock) {
    std::fprintf(stderr, "quorel: %s\n", clock.error().c_str());
    return 1;
  }
  platform::set_process_args(args);
  platform::run_overrides() =
      platform::RunOverrides{opts->data_dir, opts->web_port, opts->lan_port, opts->ipc_bridge_port};
  // Whoever else owns the data folder, or anything the program would use in it, could move its
  // lock away (and let a second copy open the same database), read or roll back the database, or
  // take the audit log: nothing is made or opened there, the logs included. The same for the
  // key folder, whose owner or writers would choose the keys and the first administrator's
  // password.
  // A refused start changes nothing, so the data folder is closed (and what a crashed run left in
  // browser-profiles swept) only once both are accepted.
  const auto data = platform::app_data_dir();
  const auto keys = platform::app_config_dir();
  const auto refused = [](const std::expected<void, std::string>& usable) {
    if (!usable) std::fprintf(stderr, "quorel: %s\n", usable.error().c_str());
    return !usable;
  };
  std::optional<platform::DataFolderLook> look;
  if (data) {
    auto seen = platform::check_data_folder(*data);
    if (!seen) {
      refused(std::unexpected(seen.error()));
      return 1;
    }
    look = std::move(*seen);
  }
  if (keys && refused(config::check_key_folder(*keys))) return 1;
  if (data && refused(platform::take_data_folder(*data, *look))) return 1;
  std::vector<std::pair<std::string, std::filesystem::path>> replaceable;
  if (data) {
    if (auto parent = platform::replaceable_parent(*data)) replaceable.emplace_back(data->string(), *parent);
  }
  if (keys) {
    if (auto parent = platform::replaceable_parent(*keys)) replaceable.emplace_back(keys->string(), *parent);
  }

  bool debug = decide_debug(args, platform::env("QUOREL_DEBUG"));
  if (debug) ::setenv("QUOREL_WINDOW_DEBUG", "1", 1);
  install_logging(debug);
  for (const auto& [folder, parent] : replaceable) {
    log::warn(kLibTarget,
              "a folder others may write into holds this program's folder; they could put their own in its place",
              {{"path", folder}, {"parent", parent.string()}});
  }
  {
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) {
      if (auto refused = desktop::judge_root_and_sweep_killed_update(exe)) log::warn(kLibTarget, "no self-update", {{"reason", *refused}});
    }
  }
  // A write killed before its new file had its name left that file beside the old one.
  for (const auto& folder : {data, keys}) {
    if (!folder) continue;
    if (const auto removed = platform::sweep_new_files(*folder)) {
      log::info(kLibTarget, "what killed writes left was removed",
                {{"path", folder->string()}, {"files", std::to_string(removed)}});
    }
  }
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
  auto address_gate = std::make_shared<UiAddressGate>();
  std::unique_ptr<desktop::IpcBridge> bridge;
  std::string bridge_failure;
  std::expected<int, std::string> code = 0;
  try {
    code = shell->run([&]() -> std::expected<void, std::string> {
      rt = std::make_unique<runtime::Runtime>();
      core::AppHandle app{state, shell, rt->executor(), *clock};
      {
        std::lock_guard lk(page_target->mu);
        page_target->app = app;
      }
      log::info(kLibTarget, "quorel started", {{"version", context->version.text()}, {"mode", headless ? "headless" : "window"}});
      if (!descriptor_limit) log::warn(kLibTarget, "the open-descriptor limit could not be raised");
      // Without a window the desktop UI is served to a browser of this computer instead.
      if (opts->ipc_bridge_port || headless) {
        auto data = platform::app_data_dir();
        if (!data) return std::unexpected("ipc bridge: " + data.error());
        desktop::IpcBridgeOptions options;
        if (opts->ipc_bridge_port) {
          options.port = *opts->ipc_bridge_port;
        } else {
          options.port = kDefaultUiPort;
          options.tries = kDefaultUiPortTries;
          options.then_any_port = true;
        }
        if (headless) options.announce = [address_gate](const std::string& address) { address_gate->announce(address); };
        auto started = desktop::IpcBridge::start(app, std::move(options), *data, context);
        if (!started) {
          bridge_failure = started.error();
          return std::unexpected("ipc bridge: " + started.error());
        }
        bridge = std::move(*started);
      }
      // A start that fails without a window to show it ends the program instead.
      const bool exit_on_failure = headless || platform::headless_record(*shell) != nullptr;
      return desktop::setup_app(app, [exit_on_failure, address_gate](core::AppHandle a) {
        return bootstrap(std::move(a), exit_on_failure, [address_gate] { address_gate->open(); });
      });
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
  if (!code && !bridge_failure.empty()) {
    // Nobody could reach a program whose UI address is taken: it ends, saying where.
    log::error(kLibTarget, "the desktop UI cannot start", {{"error", bridge_failure}});
    // A port it could not have is named with the option that moves it, as the servers' are.
    const bool not_listening = bridge_failure.starts_with("127.0.0.1:") || bridge_failure.starts_with("no free port on");
    if (not_listening) {
      std::fputs(cannot_listen_line("desktop UI", bridge_failure, "--ipc-bridge", "the program ends").c_str(), stderr);
    } else {
      std::fprintf(stderr, "quorel: the desktop UI cannot start: %s\n", bridge_failure.c_str());
    }
    if (rt) rt->shutdown();
    release_runtime_holds(*state);
    rt.reset();
    return 1;
  }
  if (!code) {
    std::fprintf(stderr, "error while running the application: %s\n", code.error().c_str());
    if (rt) rt->shutdown();
    release_runtime_holds(*state);
    rt.reset();
    return 101;
  }
  log::info(kLibTarget, "quorel stopping");
  // A WEÇOS sign-in window may wait for the user for minutes: told to end, it closes at its next
  // look at the cookies, well within the wait for the blocking work below.
  state->wecos_login->read([](const core::WecosLogin* login) {
    if (login) login->cancelled->store(true);
  });
  if (rt) {
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    runtime::spawn(rt->executor(), [](std::shared_ptr<core::AppState> s, std::shared_ptr<std::promise<void>> p)
                                       -> runtime::awaitable<void> {
      co_await stop_held_tasks(std::move(s), runtime::system_clock());
      p->set_value();
    }(state, stopped));
    // Each task with a handle is aborted by then; one that still does not end (in the middle of a
    // blocking call, say) is left to the runtime's shutdown and the wait for the blocking work.
    if (done.wait_for(core::kPollerGrace + std::chrono::seconds(1)) == std::future_status::timeout) {
      log::warn(kLibTarget, "background tasks still running at stop");
    }
  }
  release_task_senders(*state);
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
  release_runtime_holds(*state);
  rt.reset();
  return *code;
}

}  // namespace quorel::app
