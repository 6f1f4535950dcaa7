// The WEÇOS sign-in in a visible browser window: the program only watches the page's cookies until
// WEÇOS has set its two session cookies. Blocks; run it on the blocking pool.
#pragma once

#include "platform/browser.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorel::wecos {

struct WecosBrowserSession {
  std::string wecos_user;
  std::string krm_kod;
  platform::BrowserHandle browser;  // still open and signed in
};

// The waits of the sign-in; tests shorten them, the program keeps these.
struct WecosLoginTimings {
  std::chrono::milliseconds poll{800};
  std::chrono::milliseconds settle{500};
  std::chrono::milliseconds limit{600'000};
};

using WecosProgress = std::function<void(std::string_view phase, std::string_view message)>;

// Reports "opening" and "login_wait"; fails with the launcher's errors, "ilk_sekme_acilmadi",
// "navigate <address>: …" or "giris_timeout". `cancelled` is asked between two looks at the
// cookies; when it answers true the window is closed and the sign-in ends with "giris_iptal".
std::expected<WecosBrowserSession, platform::BrowserError> wecos_browser_login(
    const std::string& base_url, const std::filesystem::path& profiles_root, const WecosProgress& progress,
    const std::function<bool()>& cancelled = {}, WecosLoginTimings timings = {},
    std::function<std::expected<platform::BrowserHandle, platform::BrowserError>()> launch = {});

}  // namespace quorel::wecos
