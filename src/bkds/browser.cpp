#include "bkds/browser.hpp"

#include "client_runtime/config.hpp"
#include "platform/paths.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>
#include <vector>

namespace quorel::bkds {

namespace {

std::filesystem::path bkds_profiles_root() {
  auto data = platform::app_data_dir();
  return (data ? *data : std::filesystem::temp_directory_path()) / "browser-profiles";
}

std::expected<BkdsSession, BkdsError> ready_in_tab(BkdsBrowserSession& session, const std::string& api_base,
                                                   const std::string& token) {
  return bkds_session_step(std::make_shared<BrowserTransport>(session.tab), api_base, token);
}

std::mutex& sign_in_flags_mutex() {
  static std::mutex mu;
  return mu;
}
std::vector<std::weak_ptr<std::atomic<bool>>>& sign_in_flags() {
  static std::vector<std::weak_ptr<std::atomic<bool>>> flags;
  return flags;
}

}  // namespace

std::shared_ptr<std::atomic<bool>> new_sign_in_cancel_flag() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(sign_in_flags_mutex());
  auto& flags = sign_in_flags();
  std::erase_if(flags, [](const auto& w) { return w.expired(); });
  flags.push_back(flag);
  return flag;
}

void cancel_bkds_sign_ins() {
  std::lock_guard lock(sign_in_flags_mutex());
  for (auto& w : sign_in_flags())
    if (auto f = w.lock()) f->store(true);
}

std::string failure_text(const BkdsFailure& f) {
  if (std::holds_alternative<NeedsLogin>(f)) return std::string(kNeedsLogin);
  return std::get<std::string>(f);
}

BrowserTransport::BrowserTransport(std::shared_ptr<platform::BrowserTab> tab, std::chrono::milliseconds timeout)
    : tab_(std::move(tab)), timeout_(timeout) {}

std::expected<BkdsReply, BkdsError> BrowserTransport::get(const std::string& url, const std::optional<std::string>& bearer) {
  return run(platform::build_in_page_fetch_script("GET", url, bearer, std::nullopt));
}

std::expected<BkdsReply, BkdsError> BrowserTransport::post_json(const std::string& url, const std::string& json_body) {
  return run(platform::build_in_page_fetch_script("POST", url, std::nullopt, json_body));
}

std::expected<BkdsReply, BkdsError> BrowserTransport::run(const std::string& script) {
  std::expected<std::string, platform::BrowserError> value;
  try {
    value = tab_->evaluate(script, true, timeout_);
  } catch (const std::exception& e) {  // the blocking step itself broke down
    return std::unexpected(BkdsError::transport_error(std::string("join: ") + e.what()));
  }
  if (!value) return std::unexpected(BkdsError::transport_error("evaluate: " + value.error().message));
  nlohmann::json parsed = nlohmann::json::parse(*value, nullptr, false);
  auto reply = client_runtime::read_fetch_result(parsed.is_discarded() ? nullptr : &parsed);
  if (!reply) return std::unexpected(BkdsError::transport_error(reply.error()));
  return BkdsReply{reply->status, std::move(reply->body)};
}

std::expected<BkdsBrowserSession, std::string> launch_bkds_browser(bool headless) {
  platform::BrowserLaunch launch;
  launch.headless = headless;
  launch.profiles_root = bkds_profiles_root();
  launch.idle_timeout = std::chrono::seconds(3600);
  auto browser = platform::launch_browser_with(launch);
  if (!browser) return std::unexpected("browser: " + browser.error().message);
  auto tab = (*browser)->first_tab();
  if (!tab) return std::unexpected("browser: " + tab.error().message);
  return BkdsBrowserSession{std::move(*browser), std::make_shared<platform::BrowserTab>(std::move(*tab))};
}

std::expected<BkdsBrowserSession, std::string> bkds_await_task_result(bool headless, std::string site_url) {
  auto session = launch_bkds_browser(headless);
  if (!session) return session;
  if (auto r = session->tab->navigate(site_url + "/"); !r) {
    bkds_await_task_done(std::move(*session));
    return std::unexpected("browser: " + r.error().message);
  }
  return session;
}

std::string bkds_sign_in_needs_desktop() { return "browser: " + platform::browser_needs_desktop_error().message; }

void bkds_await_task_done(BkdsBrowserSession session) {
  session.tab.reset();
  session.browser.reset();  // the last handle: the browser closes and its profile goes
}

std::expected<std::string, std::string> wait_for_bkds_sign_in(platform::BrowserTab& tab, const SignInWait& wait) {
  auto start = std::chrono::steady_clock::now();
  while (true) {
    if (wait.cancelled && wait.cancelled->load()) return std::unexpected(std::string("giris_iptal"));
    if (auto cookies = tab.cookies()) {  // a failed read is tried again next round
      for (const auto& c : *cookies) {
        if (c.name != kSignInCookie) continue;
        if (c.value.empty()) break;
        std::this_thread::sleep_for(wait.settle);
        return c.value;
      }
    }
    if (std::chrono::steady_clock::now() - start > wait.limit) return std::unexpected(std::string("giris_timeout"));
    std::this_thread::sleep_for(wait.poll);
  }
}

std::expected<BkdsSession, BkdsFailure> bkds_ready_client(BkdsBrowserSession& session, const std::string& api_base,
                                                          std::optional<std::string> token, bool allow_login,
                                                          const BkdsProgress& progress, const SignInWait& wait) {
  std::optional<BkdsError> error;
  if (token) {
    auto ready = ready_in_tab(session, api_base, *token);
    if (ready) return std::move(*ready);
    error = std::move(ready.error());
    if (error->kind != BkdsErrorKind::session_expired)
      return std::unexpected(BkdsFailure(*bkds_connect_error_text(*error, false)));
  }
  if (!allow_login) return std::unexpected(BkdsFailure(NeedsLogin{}));
  if (progress) progress(nlohmann::json{{"phase", "login"}});
  if (auto r = session.tab->navigate(bkds_site_url() + "/auth/login"); !r) return std::unexpected(BkdsFailure(NeedsLogin{}));
  auto fresh = wait_for_bkds_sign_in(*session.tab, wait);
  if (!fresh) return std::unexpected(BkdsFailure(NeedsLogin{}));
  auto ready = ready_in_tab(session, api_base, *fresh);
  if (ready) return std::move(*ready);
  auto text = bkds_connect_error_text(ready.error(), false);
  if (!text) return std::unexpected(BkdsFailure(NeedsLogin{}));
  return std::unexpected(BkdsFailure(*text));
}

}  // namespace quorel::bkds
