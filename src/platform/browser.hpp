// Our own small DevTools-protocol driver for a Chromium-family browser (Debian's chromium): the
// launch, the tabs, navigation, cookies and script evaluation. The protocol runs over the
// --remote-debugging-pipe descriptors, never a TCP port another local process could reach.
// Every call blocks; callers run them on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorel::platform {

// An error with the context a step adds over its cause: shown as "context: cause".
struct BrowserError {
  std::string message;
  bool operator==(const BrowserError&) const = default;
};
BrowserError browser_error_with_context(std::string_view context, const BrowserError& cause);

inline constexpr std::string_view kBrowserNotFound = "tarayici_bulunamadi";
inline constexpr std::string_view kFirstTabMissing = "ilk_sekme_acilmadi";
// A visible browser asked for in a process that names no display (neither DISPLAY nor
// WAYLAND_DISPLAY: a service, an SSH login): nothing is started. Every sign-in in a browser window
// answers this code (with the reason after it), so that each can say the same thing to its user.
inline constexpr std::string_view kBrowserNeedsDesktop = "masaustu_oturumu_gerekli";

// Whether a window can be shown from this process: DISPLAY or WAYLAND_DISPLAY is set, not empty.
bool display_available();
// kBrowserNeedsDesktop with its reason, as the launch of a visible browser answers it here.
BrowserError browser_needs_desktop_error();

inline constexpr std::chrono::milliseconds kBrowserFirstAnswerTimeout{10000};
inline constexpr std::uintmax_t kBrowserLogRotateBytes = 5242880;

// PATH names first (chromium, chromium-browser, google-chrome, microsoft-edge), then the fixed
// locations; "tarayici_bulunamadi" when none exists.
std::expected<std::filesystem::path, BrowserError> find_browser_executable();
std::expected<std::filesystem::path, BrowserError> find_browser_executable(std::string_view path_variable,
                                                                           const std::vector<std::filesystem::path>& fixed);

struct BrowserCookie {
  std::string name;
  std::string value;
  bool operator==(const BrowserCookie&) const = default;
};

class Browser;

class BrowserTab {
 public:
  BrowserTab(std::shared_ptr<Browser> browser, std::string target_id);
  const std::string& target_id() const { return target_id_; }
  std::expected<void, BrowserError> navigate(const std::string& url);
  std::expected<std::string, BrowserError> current_url();
  // The value of the expression as JSON text; with `await_promise` a promise is awaited.
  std::expected<std::string, BrowserError> evaluate(const std::string& expression, bool await_promise = false,
                                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  std::expected<void, BrowserError> wait_for_selector(const std::string& selector,
                                                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  std::expected<std::vector<BrowserCookie>, BrowserError> cookies();
  std::expected<void, BrowserError> set_cookie(const std::string& name, const std::string& value, const std::string& url);
  // Several cookies in one call, each a protocol cookie parameter (name, value, domain, ...).
  std::expected<void, BrowserError> set_cookies(const nlohmann::json& cookies);

 private:
  std::expected<std::string, BrowserError> session();
  std::shared_ptr<Browser> browser_;
  std::string target_id_;
  std::string session_id_;
};

struct BrowserLaunch {
  bool headless = false;
  std::filesystem::path profiles_root;  // <data>/browser-profiles
  std::optional<std::filesystem::path> executable;  // found when not given
  std::chrono::seconds idle_timeout{3600};
  std::vector<std::string> extra_args{};  // appended to the command line (tests: a loopback certificate)
  // Where "browser.log" goes: the browser's own standard error and a trace of the DevTools
  // messages (methods and ids, never their parameters), the one before kept as "browser.log.1".
  // Not given: the "logs" folder of the program's data folder; empty: nowhere.
  std::optional<std::filesystem::path> log_dir{};
  // How long the first call may go unanswered before that browser is ended and one more started.
  std::chrono::milliseconds first_answer_timeout{kBrowserFirstAnswerTimeout};
};

class Browser : public std::enable_shared_from_this<Browser> {
 public:
  struct Impl;
  explicit Browser(std::unique_ptr<Impl> impl);
  ~Browser();  // closes the browser: bounded wait, then kill by pid; removes the profile
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  int pid() const;
  const std::filesystem::path& profile() const;
  // The page tabs as the browser reports them now.
  std::vector<std::string> tab_ids() const;
  // The first tab: looked for at once, then every 100 ms, for up to 10 s ("ilk_sekme_acilmadi").
  std::expected<BrowserTab, BrowserError> first_tab();
  std::chrono::milliseconds default_timeout() const;
  void set_default_timeout(std::chrono::milliseconds t);
  // One protocol command; `session` empty for the browser itself. The result object as JSON text.
  std::expected<std::string, BrowserError> call(const std::string& method, const nlohmann::json& params,
                                                const std::string& session = {},
                                                std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  std::unique_ptr<Impl> impl_;
};

using BrowserHandle = std::shared_ptr<Browser>;

// A visible browser without a display fails at once with kBrowserNeedsDesktop, before the
// executable is looked for. A browser whose first call goes unanswered, or that ends before
// answering it, is ended and one more is started; only a second such start fails, with what was
// seen ("no answer to ... within N ms", "the browser exited with status N" or "... ended by
// signal N" with its last lines of standard error), each under the context "browser launch".
std::expected<BrowserHandle, BrowserError> launch_browser_with(const BrowserLaunch& options);
std::expected<BrowserHandle, BrowserError> launch_browser(const std::filesystem::path& profiles_root);
std::expected<BrowserHandle, BrowserError> launch_headless_browser(const std::filesystem::path& profiles_root);

// A JavaScript single-quoted literal: backslashes doubled, then apostrophes escaped; CR, LF,
// U+2028, U+2029 and the other control characters as escapes, so no line break reaches the script.
std::string quote_js_string(std::string_view text);
std::string build_in_page_fetch_script(std::string_view method, std::string_view url,
                                       const std::optional<std::string>& bearer_token,
                                       const std::optional<std::string>& json_body);

}  // namespace quorel::platform
