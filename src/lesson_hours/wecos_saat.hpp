// The eÇop lesson-hour correction through WEÇOS's own pages: a headless browser signed in with the
// stored session cookies opens each lesson's detail page, sets the hour and minute, calls the
// page's save function, reloads and checks the page shows the new time. Synchronous: it runs on
// the blocking pool.
#pragma once

#include "lesson_hours/records.hpp"
#include "platform/browser.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::lesson_hours {


// Every wait of the correction; tests shorten them.
struct WecosSaatTimings {
  std::chrono::milliseconds tab_timeout{60'000};
  std::chrono::milliseconds body_wait{20'000};
  std::chrono::milliseconds hour_wait{60'000};
  std::chrono::milliseconds students_wait{30'000};
  std::chrono::milliseconds students_poll{300};
  std::chrono::milliseconds save_pause{3'000};
};

struct WecosSaatOptions {
  std::string base_url;
  std::filesystem::path profiles_root;
  // Finds the browser program; the installed one by default.
  std::function<std::expected<std::filesystem::path, platform::BrowserError>()> find_executable;
  std::vector<std::string> extra_browser_args;  // tests only (a loopback certificate)
  WecosSaatTimings timings;
};
// The address setting, the profiles under the data folder, the installed browser, the real waits.
WecosSaatOptions default_wecos_saat_options();

// One result per row, in order; never fails as a whole (a set-up failure fails every row).
std::vector<SaatApplyResult> apply_wecos_saat(const std::string& wecos_user, const std::string& krm_kod,
                                              std::span<const ApplyItemView> rows, const WecosSaatOptions& options);

// Helpers, exposed for the tests.
std::string js_string_literal(std::string_view text);
std::vector<SaatApplyResult> fail_all_rows(std::span<const ApplyItemView> rows, std::string_view message);
// The cookie domain: the host of the address, without scheme, path or port.
std::string wecos_cookie_domain(std::string_view base_url);
nlohmann::json make_cookie_param(std::string_view name, std::string_view value, std::string_view domain);
// The lesson's detail page; the key is one percent-encoded path segment.
std::string wecos_lesson_detail_url(std::string_view base_url, std::string_view lesson_key);
// The hour and minute texts ("08", "05") of a proposed time, or the row's message.
std::expected<std::pair<std::string, std::string>, std::string> wecos_hour_minute(std::string_view proposed);
// The value of the script when it is a text.
std::expected<std::string, std::string> evaluate_string(platform::BrowserTab& tab, const std::string& script);

}  // namespace quorel::lesson_hours
