#include "libs/wecos/login.hpp"

#include <thread>

namespace quorel::wecos {

std::expected<WecosBrowserSession, platform::BrowserError> wecos_browser_login(
    const std::string& base_url, const std::filesystem::path& profiles_root, const WecosProgress& progress,
    const std::function<bool()>& cancelled, WecosLoginTimings timings,
    std::function<std::expected<platform::BrowserHandle, platform::BrowserError>()> launch) {
  if (progress) progress("opening", "Tarayıcı açılıyor");
  auto browser = launch ? launch() : platform::launch_browser(profiles_root);
  if (!browser) return std::unexpected(browser.error());
  auto tab = (*browser)->first_tab();
  if (!tab) return std::unexpected(tab.error());
  if (progress) progress("login_wait", "WEÇOS girişi bekleniyor");
  std::string address = base_url;
  while (!address.empty() && address.back() == '/') address.pop_back();
  address += "/?act=login";
  if (auto nav = tab->navigate(address); !nav)
    return std::unexpected(platform::browser_error_with_context("navigate " + address, nav.error()));
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (auto cookies = tab->cookies()) {
      const platform::BrowserCookie *user = nullptr, *code = nullptr;
      for (const auto& c : *cookies) {
        if (!user && c.name == "wecos_user") user = &c;
        if (!code && c.name == "krm_kod") code = &c;
      }
      if (user && code && !user->value.empty() && user->value != "deleted") {
        std::this_thread::sleep_for(timings.settle);
        return WecosBrowserSession{user->value, code->value, std::move(*browser)};
      }
    }
    if (cancelled && cancelled()) return std::unexpected(platform::BrowserError{"giris_iptal"});
    if (std::chrono::steady_clock::now() - started > timings.limit)
      return std::unexpected(platform::BrowserError{"giris_timeout"});
    std::this_thread::sleep_for(timings.poll);
  }
}

}  // namespace quorel::wecos
