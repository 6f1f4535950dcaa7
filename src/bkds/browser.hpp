// The BKDS client inside a browser: the site's API answers only requests from its own signed-in
// page, so the requests run as fetches in that tab. Also the interactive sign-in, which yields
// the site's refresh-token cookie. Every call blocks: run them on the blocking pool.
#pragma once

#include "libs/bkds/client.hpp"
#include "platform/browser.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quorel::bkds {

// A progress value (keys in ascending order) for "bkds_compare_progress" or
// "bkds_individuals_progress".
using BkdsProgress = std::function<void(nlohmann::json)>;

// A failure of a BKDS operation: a sign-in is needed, or a message.
struct NeedsLogin {};
using BkdsFailure = std::variant<NeedsLogin, std::string>;
inline constexpr std::string_view kNeedsLogin = "needs_login";
std::string failure_text(const BkdsFailure& f);

// The requests of the client as fetches of the signed-in page; failures are `transport` errors
// with the texts "join: …", "evaluate: …", "evaluate returned non-string", "bad fetch result: …"
// or the fetch's own error.
class BrowserTransport final : public BkdsTransport {
 public:
  explicit BrowserTransport(std::shared_ptr<platform::BrowserTab> tab,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::expected<BkdsReply, BkdsError> get(const std::string& url, const std::optional<std::string>& bearer) override;
  std::expected<BkdsReply, BkdsError> post_json(const std::string& url, const std::string& json_body) override;

 private:
  std::expected<BkdsReply, BkdsError> run(const std::string& script);
  std::shared_ptr<platform::BrowserTab> tab_;
  std::chrono::milliseconds timeout_;
};

// A browser with its first tab on the BKDS site.
struct BkdsBrowserSession {
  platform::BrowserHandle browser;
  std::shared_ptr<platform::BrowserTab> tab;
};

// The browser (idle limit one hour, headless when asked) and its first tab, still blank;
// "browser: …" when either cannot be had.
std::expected<BkdsBrowserSession, std::string> launch_bkds_browser(bool headless);

// Launches the browser (1400x900, idle limit one hour, headless when asked) and opens its first
// tab at the site; the error text on failure.
std::expected<BkdsBrowserSession, std::string> bkds_await_task_result(bool headless,
                                                                      std::string site_url = bkds_site_url());
// Closes the browser.
void bkds_await_task_done(BkdsBrowserSession session);

// What a call that may show the sign-in window answers where no window can be shown (no
// display): "browser: masaustu_oturumu_gerekli: …", as a visible launch there answers.
std::string bkds_sign_in_needs_desktop();

struct SignInWait {
  std::chrono::milliseconds poll{800};
  std::chrono::milliseconds settle{500};
  std::chrono::milliseconds limit{std::chrono::seconds(600)};
  // Set by the user's cancel: the wait ends with "giris_iptal".
  std::shared_ptr<std::atomic<bool>> cancelled;
};
inline constexpr std::string_view kSignInCookie = "auth.refresh-token";
// A cancel flag for a sign-in wait that starts now; cancel_bkds_sign_ins sets every live one.
std::shared_ptr<std::atomic<bool>> new_sign_in_cancel_flag();
void cancel_bkds_sign_ins();

// Watches the tab's cookies until "auth.refresh-token" has a value, then waits `settle` more and
// answers it; "giris_timeout" after the limit.
std::expected<std::string, std::string> wait_for_bkds_sign_in(platform::BrowserTab& tab, const SignInWait& wait = {});

// The client readied inside the session's tab with the token. When BKDS refuses the token and
// `allow_login`, raises {"phase": "login"}, runs the sign-in in the tab and tries once more with
// the new token; without it, a needs-login failure. Other failures: "BKDS oturumu yenilenemedi: "
// and the error's text.
std::expected<BkdsSession, BkdsFailure> bkds_ready_client(BkdsBrowserSession& session, const std::string& api_base,
                                                          std::optional<std::string> token, bool allow_login,
                                                          const BkdsProgress& progress, const SignInWait& wait = {});

}  // namespace quorel::bkds
