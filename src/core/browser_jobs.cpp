#include "core/browser_jobs.hpp"

#include "bkds/browser.hpp"
#include "libs/bkds/client.hpp"
#include "mebbis/scrape.hpp"
#include "plan_import/wecos_session.hpp"
#include "runtime/runtime.hpp"

#include <utility>

namespace quorel::core {

BrowserJobSettings browser_job_settings() {
  BrowserJobSettings settings;
  settings.bkds_site = bkds::bkds_site_url();
  settings.wecos_base = plan_import::wecos_base_url();
  return settings;
}

runtime::awaitable<std::expected<wecos::WecosBrowserSession, platform::BrowserError>> wecos_sign_in_job(
    BrowserProgress progress, WecosSignIn sign_in) {
  auto job = [progress = std::move(progress), sign_in = std::move(sign_in)]() mutable {
    auto result = wecos::wecos_browser_login(sign_in.base_url, sign_in.profiles_root, progress, sign_in.cancelled,
                                             sign_in.timings, sign_in.launch);
    progress = nullptr;
    sign_in = WecosSignIn{};
    return result;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<mebbis::MebbisScrape, std::string>> mebbis_scrape_job(
    BrowserProgress progress, mebbis::MebbisScrapeOptions options) {
  auto job = [progress = std::move(progress), options = std::move(options)]() mutable {
    auto result = mebbis::scrape_mebbis(progress, options);
    progress = nullptr;
    options.cancelled.reset();
    return result;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<std::string, platform::BrowserError>> evaluate_script_job(
    std::string script, std::shared_ptr<platform::BrowserTab> tab, std::optional<std::chrono::milliseconds> timeout) {
  auto job = [script = std::move(script), tab = std::move(tab), timeout]() mutable {
    auto result = tab->evaluate(script, true, timeout);
    tab.reset();
    script = std::string();
    return result;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<void> release_browser_job(platform::BrowserHandle browser, std::shared_ptr<platform::BrowserTab> tab) {
  auto job = [browser = std::move(browser), tab = std::move(tab)]() mutable {
    browser.reset();
    tab.reset();
  };
  co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::expected<std::string, std::string>> bkds_sign_in_job(std::shared_ptr<platform::BrowserTab> tab,
                                                                             BrowserJobSettings settings) {
  auto job = [tab = std::move(tab), settings = std::move(settings)]() mutable -> std::expected<std::string, std::string> {
    std::expected<std::string, std::string> result;
    if (auto opened = tab->navigate(settings.bkds_site + "/auth/login"); !opened) {
      result = std::unexpected(opened.error().message);
    } else {
      bkds::SignInWait wait;
      wait.poll = settings.token_poll;
      wait.settle = settings.token_settle;
      wait.limit = settings.token_limit;
      result = bkds::wait_for_bkds_sign_in(*tab, wait);
    }
    tab.reset();
    return result;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<std::vector<lesson_hours::SaatApplyResult>> wecos_correct_lesson_hours(
    std::string wecos_user, std::string krm_kod, std::string base_url,
    std::vector<lesson_hours::ApplyItemView> corrections, lesson_hours::WecosSaatOptions options) {
  options.base_url = std::move(base_url);
  auto job = [user = std::move(wecos_user), krm = std::move(krm_kod), rows = std::move(corrections),
              options = std::move(options)]() mutable {
    auto results = lesson_hours::apply_wecos_saat(user, krm, rows, options);
    user = std::string();
    krm = std::string();
    rows = {};
    options = lesson_hours::WecosSaatOptions{};
    return results;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace quorel::core
