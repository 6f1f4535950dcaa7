// The headless-browser work as jobs: the DevTools driver's calls block their thread, so each
// longer piece of browser work runs once on the blocking pool and its asynchronous caller awaits
// the one result. A job owns what it is given and lets go of it on the pool thread when its work
// returns: the last release of a browser waits for its process to end. Once started a job runs
// to its end; a caller that gives up leaves it running (the sign-in waits end by their own
// limits, the user's cancel flags by the work's own checks).
//
// The lesson-hour write-back (the lesson_hours area) awaits the WEÇOS correction job, hence this
// header is one of core's narrow interfaces: it names the areas' types and no application state.
#pragma once

#include "lesson_hours/records.hpp"
#include "lesson_hours/wecos_saat.hpp"
#include "libs/wecos/login.hpp"
#include "platform/browser.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mebbis {
struct MebbisScrape;
struct MebbisScrapeOptions;
}  // namespace quorel::mebbis

namespace quorel::core {

// The sites the jobs open and the pace of the BKDS token wait. The program takes
// browser_job_settings(); tests shrink the waits and point the sites at the loopback.
struct BrowserJobSettings {
  std::string bkds_site;   // the BKDS sign-in page is <bkds_site>/auth/login
  std::string wecos_base;  // the WEÇOS site the sign-in and the correction open
  std::chrono::milliseconds token_poll{800};      // between two reads of the tab's cookies
  std::chrono::milliseconds token_settle{500};    // after the token shows, before it is taken
  std::chrono::milliseconds token_limit{600'000}; // "giris_timeout" past this
};
// QUOREL_BKDS_SITE_URL and QUOREL_WECOS_URL (their https defaults) and the real waits.
BrowserJobSettings browser_job_settings();

// The progress steps (phase, message) that the sign-in and the scrape report; called from the
// job's thread.
using BrowserProgress = std::function<void(std::string_view phase, std::string_view message)>;

// What the WEÇOS sign-in needs beside its reporter.
struct WecosSignIn {
  std::string base_url;
  std::filesystem::path profiles_root;
  std::function<bool()> cancelled;  // the user's cancel, asked between two looks at the cookies
  wecos::WecosLoginTimings timings;
  std::function<std::expected<platform::BrowserHandle, platform::BrowserError>()> launch;  // empty: a window
};

// wecos_browser_login with the reporter; its result unchanged.
runtime::awaitable<std::expected<wecos::WecosBrowserSession, platform::BrowserError>> wecos_sign_in_job(
    BrowserProgress progress, WecosSignIn sign_in);

// scrape_mebbis with the reporter; its result unchanged.
runtime::awaitable<std::expected<mebbis::MebbisScrape, std::string>> mebbis_scrape_job(
    BrowserProgress progress, mebbis::MebbisScrapeOptions options);

// The script's value in the tab as JSON text, a returned promise awaited first; the driver's
// error otherwise (its time-out included: `timeout`, else the browser's default).
runtime::awaitable<std::expected<std::string, platform::BrowserError>> evaluate_script_job(
    std::string script, std::shared_ptr<platform::BrowserTab> tab,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Lets go of the browser handle, then of the tab handle (either may be empty). A tab holds its
// browser too: the browser closes with the last of them.
runtime::awaitable<void> release_browser_job(platform::BrowserHandle browser, std::shared_ptr<platform::BrowserTab> tab);

// Opens <bkds_site>/auth/login in the tab; the driver's navigation error at once, else the
// refresh token the user's sign-in leaves in the tab's cookies, or "giris_timeout".
runtime::awaitable<std::expected<std::string, std::string>> bkds_sign_in_job(std::shared_ptr<platform::BrowserTab> tab,
                                                                             BrowserJobSettings settings);

// The lesson-hour corrections on the WEÇOS site at `base_url` under the stored session values:
// one result per correction, in order (a set-up failure fails every row).
runtime::awaitable<std::vector<lesson_hours::SaatApplyResult>> wecos_correct_lesson_hours(
    std::string wecos_user, std::string krm_kod, std::string base_url,
    std::vector<lesson_hours::ApplyItemView> corrections, lesson_hours::WecosSaatOptions options);

}  // namespace quorel::core
