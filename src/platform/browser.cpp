#include "platform/browser.hpp"

#include "log/log.hpp"
#include "log/rotating_file.hpp"
#include "platform/ownership.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/outside_text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace quorel::platform {

namespace {

constexpr auto kBrowserFirstTabWait = std::chrono::seconds(10);
constexpr auto kBrowserFirstTabPoll = std::chrono::milliseconds(100);
constexpr auto kBrowserCloseWait = std::chrono::seconds(5);
constexpr auto kBrowserDefaultTimeout = std::chrono::seconds(30);

const std::vector<std::filesystem::path>& browser_fixed_locations() {
  static const std::vector<std::filesystem::path> paths{
      "/usr/bin/chromium",
      "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
      "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
      "C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\msedge.exe",
      "C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe"};
  return paths;
}

bool browser_executable(const std::filesystem::path& p) { return ::access(p.c_str(), X_OK) == 0; }

constexpr std::size_t kBrowserKeptErrLines = 6;

// A write to the browser's pipe that raises no SIGPIPE: a browser that has gone away (or never
// started) fails the write with EPIPE instead of ending the whole program. The signal is blocked
// in this thread for the write, and one it raised is taken before the mask is put back.
ssize_t write_to_browser(int fd, const char* data, std::size_t size) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool already = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  auto w = ::write(fd, data, size);
  int saved = errno;
  if (w < 0 && saved == EPIPE && !already) {
    timespec none{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// "2026-12-29T16:04:05.123Z": the trace is read beside the program's log and the browser's own lines.
std::string utc_now_text() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[80];  // wide enough for any int the fields could hold
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string read_small_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// What each process of the browser and each of its threads is doing now: state, kernel wait and
// the system call it is in. Read when a browser does not answer, to tell a wait on a lock, a
// socket or a child from a busy loop.
std::string describe_process_tree(int root) {
  std::map<int, int> parent;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_small_file(it->path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto [p, pp] : parent)
      if (pp == tree[i]) tree.push_back(p);
  std::string out;
  for (int p : tree) {
    auto dir = std::filesystem::path("/proc") / std::to_string(p);
    auto cmdline = read_small_file(dir / "cmdline");
    std::string kind = "browser";
    if (auto at = cmdline.find("--type="); at != std::string::npos)
      kind = cmdline.substr(at + 7, cmdline.find_first_of(std::string("\0 ", 2), at) - at - 7);
    out += "process " + std::to_string(p) + " " + kind + "\n";
    for (auto t = std::filesystem::directory_iterator(dir / "task", ec); !ec && t != std::filesystem::directory_iterator();
         t.increment(ec)) {
      auto stat = read_small_file(t->path() / "stat");
      auto close = stat.rfind(')');
      auto open = stat.find('(');
      std::string comm = open != std::string::npos && close != std::string::npos ? stat.substr(open + 1, close - open - 1) : "?";
      std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
      auto wchan = read_small_file(t->path() / "wchan");
      auto syscall = read_small_file(t->path() / "syscall");
      // The whole system call line: a poll's descriptor count and time limit are its second and
      // third numbers.
      out += "  thread " + t->path().filename().string() + " " + comm + " " + state + " wchan=" +
             (wchan.empty() ? "-" : wchan) + " syscall=" + (syscall.empty() ? "-" : syscall) + "\n";
    }
    // What its descriptors are, to tell which one a wait is on (the X server's socket, a pipe).
    std::string fds;
    for (auto f = std::filesystem::directory_iterator(dir / "fd", ec); !ec && f != std::filesystem::directory_iterator();
         f.increment(ec)) {
      std::error_code link_ec;
      auto target = std::filesystem::read_symlink(f->path(), link_ec);
      if (!link_ec) fds += " " + f->path().filename().string() + "=" + target.string();
    }
    if (!fds.empty()) out += "  fds" + fds + "\n";
  }
  return out;
}

}  // namespace

BrowserError browser_error_with_context(std::string_view context, const BrowserError& cause) {
  return {std::string(context) + ": " + cause.message};
}

std::expected<std::filesystem::path, BrowserError> find_browser_executable(
    std::string_view path_variable, const std::vector<std::filesystem::path>& fixed) {
  for (std::string_view name : {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"}) {
    std::size_t at = 0;
    while (at <= path_variable.size()) {
      auto colon = path_variable.find(':', at);
      auto dir = path_variable.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
      if (!dir.empty()) {
        auto candidate = std::filesystem::path(dir) / name;
        if (browser_executable(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      at = colon + 1;
    }
  }
  for (const auto& p : fixed) {
    std::error_code ec;
    if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec) return p;
  }
  return std::unexpected(BrowserError{std::string(kBrowserNotFound)});
}

std::expected<std::filesystem::path, BrowserError> find_browser_executable() {
  const char* path = std::getenv("PATH");
  return find_browser_executable(path ? path : "", browser_fixed_locations());
}

// ---- the connection ------------------------------------------------------------------------

struct Browser::Impl {
  int pid = -1;
  int to_browser = -1;
  int from_browser = -1;
  int errors_from = -1;  // the browser's standard error, read beside the answers
  int log_fd = -1;       // browser.log, shared by every browser of the program (appended)
  int wait_status = -1;  // as waitpid gave it, once reaped
  long traced_pid = 0;   // the process the trace's lines name, kept after it is reaped
  std::string errors_partial;
  std::deque<std::string> errors_last;
  std::filesystem::path profile;
  std::chrono::seconds idle_timeout{3600};

  std::mutex mu;
  std::condition_variable cv;
  std::int64_t next_id = 1;
  std::map<std::int64_t, nlohmann::json> replies;
  std::vector<std::string> pages;  // page targets in the order they appeared
  bool closed = false;
  std::chrono::milliseconds default_timeout{kBrowserDefaultTimeout};
  std::chrono::steady_clock::time_point last_use = std::chrono::steady_clock::now();
  std::thread reader;
  std::mutex write_mu;

  // One line of browser.log, in one write so that lines of browsers started side by side do not mix.
  void trace(std::string_view text) const {
    if (log_fd < 0) return;
    std::string line = utc_now_text() + " [" + std::to_string(traced_pid) + "] " + std::string(text);
    if (line.back() != '\n') line.push_back('\n');
    [[maybe_unused]] auto w = ::write(log_fd, line.data(), line.size());
  }

  void take_errors(std::string_view chunk) {
    errors_partial.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = errors_partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = errors_partial.substr(start, nl - start);
      trace("stderr " + line);
      std::lock_guard lk(mu);
      errors_last.push_back(std::move(line));
      if (errors_last.size() > kBrowserKeptErrLines) errors_last.pop_front();
    }
    errors_partial.erase(0, start);
    // A line without an end in sight is kept in part only.
    if (errors_partial.size() > 4096) {
      take_errors("\n");
    }
  }

  // Whatever the standard error holds now; false at its end.
  bool drain_errors() {
    if (errors_from < 0) return false;
    char chunk[8192];
    for (;;) {
      auto n = ::read(errors_from, chunk, sizeof chunk);
      if (n > 0) {
        take_errors({chunk, static_cast<std::size_t>(n)});
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  void read_loop() {
    std::string buffer;
    char chunk[65536];
    bool errors_open = errors_from >= 0;
    for (;;) {
      pollfd p[2]{{from_browser, POLLIN, 0}, {errors_open ? errors_from : -1, POLLIN, 0}};
      int ready = ::poll(p, 2, 1000);
      if (ready > 0 && p[1].revents != 0) {
        errors_open = drain_errors();
        if (p[0].revents == 0) continue;
      }
      if (ready == 0) {
        std::lock_guard lk(mu);
        // Once shut() has reaped the process its number may belong to another one, and -1 means
        // every process we may signal.
        if (pid > 0 && std::chrono::steady_clock::now() - last_use > idle_timeout) ::kill(pid, SIGKILL);
        continue;
      }
      if (ready < 0 && errno == EINTR) continue;
      auto n = ::read(from_browser, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nul; (nul = buffer.find('\0', start)) != std::string::npos; start = nul + 1) {
        auto msg = nlohmann::json::parse(buffer.begin() + static_cast<std::ptrdiff_t>(start),
                                         buffer.begin() + static_cast<std::ptrdiff_t>(nul), nullptr, false);
        if (msg.is_discarded()) continue;
        try {
          handle(std::move(msg));
        } catch (const nlohmann::json::exception&) {
          // A message of an unexpected shape is dropped; its caller times out.
        }
      }
      buffer.erase(0, start);
    }
    // The browser's children keep its standard error open: what is there now is read, and the
    // rest is not waited for.
    drain_errors();
    if (!errors_partial.empty()) take_errors("\n");
    trace("devtools pipe closed");
    std::lock_guard lk(mu);
    closed = true;
    cv.notify_all();
  }

  void handle(nlohmann::json msg) {
    std::lock_guard lk(mu);
    if (msg.contains("id") && msg["id"].is_number_integer()) {
      auto id = msg["id"].get<std::int64_t>();
      trace("<- " + std::to_string(id) + (msg.contains("error") ? " error" : ""));
      replies[id] = std::move(msg);
      cv.notify_all();
      return;
    }
    auto method = msg.value("method", "");
    trace("<- event " + method);
    if (method != "Target.targetCreated" && method != "Target.targetDestroyed" && method != "Target.targetInfoChanged")
      return;
    const auto& params = msg["params"];
    if (method == "Target.targetDestroyed") {
      std::erase(pages, params.value("targetId", ""));
      return;
    }
    const auto& info = params["targetInfo"];
    if (info.value("type", "") != "page") return;
    auto id = info.value("targetId", "");
    if (std::ranges::find(pages, id) == pages.end()) pages.push_back(id);
  }

  std::expected<nlohmann::json, BrowserError> call(const std::string& method, const nlohmann::json& params,
                                                   const std::string& session, std::chrono::milliseconds timeout) {
    std::int64_t id;
    {
      std::lock_guard lk(mu);
      if (closed) return std::unexpected(BrowserError{"the browser has closed"});
      id = next_id++;
      last_use = std::chrono::steady_clock::now();
    }
    nlohmann::json msg{{"id", id}, {"method", method}, {"params", params.is_null() ? nlohmann::json::object() : params}};
    if (!session.empty()) msg["sessionId"] = session;
    auto text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\0');
    // The parameters stay out: they carry cookies, tokens and scripts.
    trace("-> " + std::to_string(id) + " " + method + (session.empty() ? "" : " session"));
    {
      std::lock_guard lk(write_mu);
      std::size_t done = 0;
      while (done < text.size()) {
        auto w = write_to_browser(to_browser, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return std::unexpected(BrowserError{std::string("cannot write to the browser: ") + std::strerror(errno)});
        done += static_cast<std::size_t>(w);
      }
    }
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, timeout, [&] { return closed || replies.contains(id); })) {
      trace("no answer to " + std::to_string(id) + " within " + std::to_string(timeout.count()) + " ms");
      return std::unexpected(BrowserError{method + ": no answer within " + std::to_string(timeout.count()) + " ms"});
    }
    auto it = replies.find(id);
    if (it == replies.end()) return std::unexpected(BrowserError{"the browser has closed"});
    auto reply = std::move(it->second);
    replies.erase(it);
    if (reply.contains("error"))
      return std::unexpected(BrowserError{method + ": " + reply["error"].value("message", std::string("error"))});
    return reply.value("result", nlohmann::json::object());
  }

  static std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "the browser exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "the browser ended by signal " + std::to_string(WTERMSIG(status));
    return "the browser ended";
  }

  // Ends the process at once, without asking it to close: for a browser that did not answer.
  void kill_now() {
    std::lock_guard lk(mu);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      pid = -1;
    }
  }

  void shut() {
    if (pid > 0) {
      nlohmann::json none = nlohmann::json::object();
      {
        std::lock_guard lk(mu);
        if (!closed) {
          trace("-> " + std::to_string(next_id) + " Browser.close");
          auto text = nlohmann::json{{"id", next_id++}, {"method", "Browser.close"}, {"params", none}}.dump();
          text.push_back('\0');
          std::lock_guard wl(write_mu);
          [[maybe_unused]] auto w = write_to_browser(to_browser, text.data(), text.size());
        }
      }
      // The reader may signal the process while it runs: it is reaped and forgotten under the
      // same lock, so that nothing signals a number the system has handed to another process.
      auto until = std::chrono::steady_clock::now() + kBrowserCloseWait;
      for (;;) {
        {
          std::lock_guard lk(mu);
          if (::waitpid(pid, &wait_status, WNOHANG) == pid) {
            pid = -1;
            break;
          }
          if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wait_status, 0);
            pid = -1;
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (to_browser >= 0) ::close(to_browser);
    to_browser = -1;
    if (reader.joinable()) reader.join();
    if (from_browser >= 0) ::close(from_browser);
    from_browser = -1;
    if (errors_from >= 0) ::close(errors_from);
    errors_from = -1;
    if (wait_status != -1) trace("ended: " + describe_wait_status(wait_status));
    if (log_fd >= 0) ::close(log_fd);
    log_fd = -1;
    if (!profile.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(profile, ec);  // does not follow links
    }
  }
};

Browser::Browser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Browser::~Browser() { impl_->shut(); }
int Browser::pid() const { return impl_->pid; }
const std::filesystem::path& Browser::profile() const { return impl_->profile; }
std::vector<std::string> Browser::tab_ids() const {
  std::lock_guard lk(impl_->mu);
  return impl_->pages;
}
std::chrono::milliseconds Browser::default_timeout() const {
  std::lock_guard lk(impl_->mu);
  return impl_->default_timeout;
}
void Browser::set_default_timeout(std::chrono::milliseconds t) {
  std::lock_guard lk(impl_->mu);
  impl_->default_timeout = t;
}

std::expected<std::string, BrowserError> Browser::call(const std::string& method, const nlohmann::json& params,
                                                       const std::string& session,
                                                       std::optional<std::chrono::milliseconds> timeout) {
  auto r = impl_->call(method, params, session, timeout.value_or(default_timeout()));
  if (!r) return std::unexpected(r.error());
  return r->dump();
}

std::expected<BrowserTab, BrowserError> Browser::first_tab() {
  auto deadline = std::chrono::steady_clock::now() + kBrowserFirstTabWait;
  for (;;) {
    {
      std::lock_guard lk(impl_->mu);
      if (!impl_->pages.empty()) return BrowserTab(shared_from_this(), impl_->pages.front());
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(BrowserError{std::string(kFirstTabMissing)});
    std::this_thread::sleep_for(kBrowserFirstTabPoll);
  }
}

// ---- tabs ----------------------------------------------------------------------------------

BrowserTab::BrowserTab(std::shared_ptr<Browser> browser, std::string target_id)
    : browser_(std::move(browser)), target_id_(std::move(target_id)) {}

std::expected<std::string, BrowserError> BrowserTab::session() {
  if (!session_id_.empty()) return session_id_;
  auto r = browser_->call("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}});
  if (!r) return std::unexpected(r.error());
  session_id_ = nlohmann::json::parse(*r).value("sessionId", "");
  if (session_id_.empty()) return std::unexpected(BrowserError{"Target.attachToTarget: no session"});
  return session_id_;
}

std::expected<std::string, BrowserError> BrowserTab::evaluate(const std::string& expression, bool await_promise,
                                                              std::optional<std::chrono::milliseconds> timeout) {
  auto s = session();
  if (!s) return std::unexpected(s.error());
  auto r = browser_->call("Runtime.evaluate",
                          {{"expression", expression}, {"awaitPromise", await_promise}, {"returnByValue", true}}, *s,
                          timeout);
  if (!r) return std::unexpected(r.error());
  auto j = nlohmann::json::parse(*r);
  if (j.contains("exceptionDetails")) {
    auto& d = j["exceptionDetails"];
    std::string text = d.contains("exception") ? d["exception"].value("description", d.value("text", "")) : d.value("text", "");
    // The page's own scripts can throw whatever they hold (cookies, tokens, the page's text).
    return std::unexpected(BrowserError{"script error: " + util::outside_text(text)});
  }
  const auto& result = j["result"];
  return result.contains("value") ? result["value"].dump() : std::string("null");
}

std::expected<void, BrowserError> BrowserTab::navigate(const std::string& url) {
  auto s = session();
  if (!s) return std::unexpected(s.error());
  auto r = browser_->call("Page.navigate", {{"url", url}}, *s);
  if (!r) return std::unexpected(r.error());
  auto j = nlohmann::json::parse(*r);
  if (j.contains("errorText") && !j["errorText"].get<std::string>().empty())
    return std::unexpected(BrowserError{"navigation: " + util::outside_text(j["errorText"].get<std::string>())});
  // Until the new document has loaded.
  auto deadline = std::chrono::steady_clock::now() + browser_->default_timeout();
  while (std::chrono::steady_clock::now() < deadline) {
    auto state = evaluate("document.readyState");
    if (state && *state == "\"complete\"") return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::unexpected(BrowserError{"navigation: the page did not finish loading"});
}

std::expected<std::string, BrowserError> BrowserTab::current_url() {
  auto r = evaluate("location.href");
  if (!r) return std::unexpected(r.error());
  return nlohmann::json::parse(*r).get<std::string>();
}

std::expected<void, BrowserError> BrowserTab::wait_for_selector(const std::string& selector,
                                                                std::optional<std::chrono::milliseconds> timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout.value_or(browser_->default_timeout());
  auto script = "document.querySelector(" + quote_js_string(selector) + ") !== null";
  for (;;) {
    auto r = evaluate(script);
    if (!r) return std::unexpected(r.error());
    if (*r == "true") return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(BrowserError{"selector " + selector + " did not appear"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::expected<std::vector<BrowserCookie>, BrowserError> BrowserTab::cookies() {
  auto s = session();
  if (!s) return std::unexpected(s.error());
  auto r = browser_->call("Network.getCookies", nlohmann::json::object(), *s);
  if (!r) return std::unexpected(r.error());
  std::vector<BrowserCookie> out;
  for (const auto& c : nlohmann::json::parse(*r).value("cookies", nlohmann::json::array()))
    out.push_back({c.value("name", ""), c.value("value", "")});
  return out;
}

std::expected<void, BrowserError> BrowserTab::set_cookie(const std::string& name, const std::string& value,
                                                         const std::string& url) {
  auto s = session();
  if (!s) return std::unexpected(s.error());
  auto r = browser_->call("Network.setCookie", {{"name", name}, {"value", value}, {"url", url}}, *s);
  if (!r) return std::unexpected(r.error());
  if (!nlohmann::json::parse(*r).value("success", true)) return std::unexpected(BrowserError{"cookie refused: " + name});
  return {};
}

std::expected<void, BrowserError> BrowserTab::set_cookies(const nlohmann::json& cookies) {
  auto s = session();
  if (!s) return std::unexpected(s.error());
  auto r = browser_->call("Network.setCookies", {{"cookies", cookies}}, *s);
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---- launch --------------------------------------------------------------------------------

namespace {

// browser.log beside the program's log, appended; the one before kept once it has grown past its limit.
int open_browser_log(const BrowserLaunch& options) {
  std::filesystem::path dir;
  if (options.log_dir) {
    dir = *options.log_dir;
  } else if (auto data = app_data_dir()) {
    dir = *data / "logs";
  }
  if (dir.empty()) return -1;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto fd = log::open_rotating({dir / "browser.log", kBrowserLogRotateBytes + 1});
  return fd ? *fd : -1;
}

struct StartFailure {
  BrowserError error;
  bool again = false;  // a started browser that did not answer: one more start may
};

const std::string& browser_log_target() {
  static const std::string t = log::target("platform::browser");
  return t;
}

std::expected<std::unique_ptr<Browser::Impl>, StartFailure> start_browser(const BrowserLaunch& options,
                                                                          const std::filesystem::path& exe) {
  std::error_code ec;
  std::filesystem::create_directories(options.profiles_root, ec);
  // Without a data folder the profiles go under the shared temporary folder, where another user
  // may have made the folder first: a profile (the sign-in's cookies) is never made in a folder
  // that is not the user's own, nor through a link.
  const auto root = look_if_users_own(AT_FDCWD, options.profiles_root.c_str(),
                                      {.kind = OwnRule::Kind::folder, .caller_makes_private = true});
  if (root.missing || root.unreadable || root.refusal || ::chmod(options.profiles_root.c_str(), 0700) != 0)
    return std::unexpected(StartFailure{browser_error_with_context(
        "browser launch", {"the profiles folder " + options.profiles_root.string() + " is not a folder of this user's own"})});
  std::string tmpl = (options.profiles_root / "profile-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected(StartFailure{browser_error_with_context("launch options build", {std::strerror(errno)})});
  auto impl = std::make_unique<Browser::Impl>();
  impl->profile = tmpl;
  impl->idle_timeout = options.idle_timeout;

  std::vector<std::string> args{exe.string(),
                                "--remote-debugging-pipe",
                                "--user-data-dir=" + impl->profile.string(),
                                "--window-size=1400,900",
                                "--no-first-run",
                                "--no-default-browser-check",
                                // Its own log on its standard error, which goes to browser.log.
                                "--enable-logging=stderr",
                                "--log-level=0",
                                "about:blank"};
  if (options.headless) args.insert(args.begin() + 1, "--headless=new");
  // The sandbox cannot run as root; everyone else keeps it.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  args.insert(args.end() - 1, options.extra_args.begin(), options.extra_args.end());

  auto fail = [&](std::string why) {
    std::filesystem::remove_all(impl->profile, ec);
    return std::unexpected(StartFailure{browser_error_with_context("browser launch", {std::move(why)})});
  };
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]);
  };
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::string why = std::strerror(errno);
    close_all();
    if (null >= 0) ::close(null);
    return fail(why);
  }
  ::fcntl(err_pipe[0], F_SETFL, ::fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
  impl->log_fd = open_browser_log(options);
  // Started as every other child of the program is, holding nothing of it but the DevTools pipes
  // (3 the commands, 4 the answers) and its standard error, which goes to browser.log. Its
  // profile is the program's, so it keeps the program's private mask.
  platform::SpawnOptions spawn{.descriptors = {{0, null}, {1, null}, {2, err_pipe[1]}, {3, in_pipe[0]}, {4, out_pipe[1]}},
                               .program_mask = true};
  auto started = platform::spawn_for_user(exe, args, std::move(spawn));
  ::close(null);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  in_pipe[0] = out_pipe[1] = err_pipe[1] = -1;
  if (!started) {
    close_all();
    if (impl->log_fd >= 0) ::close(impl->log_fd);
    return fail(exe.string() + ": " + started.error());
  }
  const pid_t pid = *started;
  impl->pid = pid;
  impl->traced_pid = pid;
  impl->to_browser = in_pipe[1];
  impl->from_browser = out_pipe[0];
  impl->errors_from = err_pipe[0];
  std::string command;
  for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
  impl->trace("started " + command);
  auto* raw = impl.get();
  impl->reader = std::thread([raw] { raw->read_loop(); });

  auto discover = impl->call("Target.setDiscoverTargets", {{"discover", true}}, {}, options.first_answer_timeout);
  if (discover) return impl;
  // A browser that has gone fails the write as well as the wait: both end in its status.
  bool ended = discover.error().message.starts_with("cannot write to the browser");
  {
    std::lock_guard lk(impl->mu);
    ended = ended || impl->closed;
  }
  std::string seen;
  if (ended) {
    // The pipe's end comes with the process's: its status is there, or very soon.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        std::lock_guard lk(impl->mu);
        if (::waitpid(impl->pid, &impl->wait_status, WNOHANG) == impl->pid) {
          impl->pid = -1;
          break;
        }
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (impl->pid > 0) {
      impl->kill_now();
      seen = "the browser closed its DevTools pipe";
    } else {
      seen = Browser::Impl::describe_wait_status(impl->wait_status);
    }
  } else {
    impl->trace("no answer; the browser's processes now:\n" + describe_process_tree(impl->pid));
    impl->kill_now();
    seen = discover.error().message;
  }
  impl->shut();
  std::string lines;
  {
    std::lock_guard lk(impl->mu);
    for (const auto& l : impl->errors_last) lines += (lines.empty() ? "" : " | ") + l;
  }
  if (!lines.empty()) seen += "; its last lines: " + util::outside_text(lines);
  return std::unexpected(StartFailure{browser_error_with_context("browser launch", {seen}), true});
}

}  // namespace

bool display_available() {
  auto x = env("DISPLAY");
  auto w = env("WAYLAND_DISPLAY");
  return (x && !x->empty()) || (w && !w->empty());
}

BrowserError browser_needs_desktop_error() {
  return {std::string(kBrowserNeedsDesktop) + ": neither DISPLAY nor WAYLAND_DISPLAY is set, no browser window can be shown"};
}

std::expected<BrowserHandle, BrowserError> launch_browser_with(const BrowserLaunch& options) {
  // Started anyway, the browser would only end with its own "Missing X server" lines.
  if (!options.headless && !display_available())
    return std::unexpected(browser_needs_desktop_error());
  std::filesystem::path exe;
  if (options.executable) {
    exe = *options.executable;
  } else {
    auto found = find_browser_executable();
    if (!found) return std::unexpected(found.error());
    exe = *found;
  }
  auto first = start_browser(options, exe);
  if (first) return std::make_shared<Browser>(std::move(*first));
  if (!first.error().again) return std::unexpected(first.error().error);
  log::warn(browser_log_target(), "browser start failed; starting it once more", {{"error", first.error().error.message}});
  auto second = start_browser(options, exe);
  if (second) return std::make_shared<Browser>(std::move(*second));
  auto error = second.error().error;
  if (error == first.error().error) {
    error.message += ", on both starts";
  } else {
    error.message += "; the start before: " + first.error().error.message.substr(std::string_view("browser launch: ").size());
  }
  return std::unexpected(error);
}

std::expected<BrowserHandle, BrowserError> launch_browser(const std::filesystem::path& profiles_root) {
  BrowserLaunch options;
  options.headless = false;
  options.profiles_root = profiles_root;
  return launch_browser_with(options);
}

std::expected<BrowserHandle, BrowserError> launch_headless_browser(const std::filesystem::path& profiles_root) {
  BrowserLaunch options;
  options.headless = true;
  options.profiles_root = profiles_root;
  return launch_browser_with(options);
}

// ---- scripts -------------------------------------------------------------------------------

std::string quote_js_string(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string build_in_page_fetch_script(std::string_view method, std::string_view url,
                                       const std::optional<std::string>& bearer_token,
                                       const std::optional<std::string>& json_body) {
  std::string s = "(async () => { try { const r = await fetch(" + quote_js_string(url) + ", { method: " +
                  quote_js_string(method);
  std::vector<std::string> headers;
  if (bearer_token) headers.push_back("'Authorization': 'Bearer ' + " + quote_js_string(*bearer_token));
  if (json_body) headers.push_back("'Content-Type': 'application/json'");
  if (!headers.empty()) {
    s += ", headers: { ";
    for (std::size_t i = 0; i < headers.size(); ++i) s += (i ? ", " : "") + headers[i];
    s += " }";
  }
  if (json_body) s += ", body: " + quote_js_string(*json_body);
  s += " }); const body = await r.text(); return JSON.stringify({ status: r.status, body }); } catch (e) { return "
       "JSON.stringify({ status: 0, error: String(e) }); } })()";
  return s;
}

}  // namespace quorel::platform
