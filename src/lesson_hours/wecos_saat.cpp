#include "lesson_hours/wecos_saat.hpp"

#include "plan_import/wecos_session.hpp"

#include "platform/paths.hpp"
#include "util/outside_text.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fmt/format.h>
#include <thread>

namespace quorel::lesson_hours {

namespace {

// Digits only, one optional leading "+"; unsigned 32-bit.
std::optional<std::uint32_t> wecos_read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string_view wecos_trim_end_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool wecos_pchar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

const char* const kSetAndSaveScript = R"((function(){
var h=document.getElementById('Hour'),m=document.getElementById('Minute');
if(!h||!m)return 'no_select';
h.value=%HOUR%;m.value=%MINUTE%;
h.dispatchEvent(new Event('change',{bubbles:true}));
m.dispatchEvent(new Event('change',{bubbles:true}));
if(typeof DbModelForm_Save!=='function')return 'no_save_fn';
DbModelForm_Save(%FN%);
return 'ok';
})())";

const char* const kReadBackScript = R"((function(){
var h=document.getElementById('Hour'),m=document.getElementById('Minute');
if(!h||!m)return '';
return String(h.value).padStart(2,'0')+':'+String(m.value).padStart(2,'0');
})())";

const char* const kPageMessageScript = R"((function(){
var s=['.swal2-html-container','.swal2-title','.alert-danger','.error','#errorMessage'];
for(var i=0;i<s.length;i++){var e=document.querySelector(s[i]);
if(e){var t=(e.innerText||'').trim();if(t)return t;}}
return '';
})())";

std::string wecos_replace(std::string text, std::string_view key, const std::string& value) {
  auto at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
  return text;
}

SaatApplyResult wecos_row(const ApplyItemView& row, platform::BrowserTab& tab, const WecosSaatOptions& options) {
  SaatApplyResult res{row.id, false, ""};
  auto hm = wecos_hour_minute(row.proposed);
  if (!hm) {
    res.message = hm.error();
    return res;
  }
  const std::string expected = hm->first + ":" + hm->second;
  const std::string url = wecos_lesson_detail_url(options.base_url, row.id);
  const auto& t = options.timings;
  if (!tab.navigate(url)) {
    res.message = "DersDetay navigate: " + url;
    return res;
  }
  if (!tab.wait_for_selector("#Hour", t.hour_wait)) {
    res.message = "#Hour yok (form yüklenmedi?): " + util::outside_text(tab.current_url().value_or(""));
    return res;
  }
  const auto deadline = std::chrono::steady_clock::now() + t.students_wait;
  for (;;) {
    auto n = tab.evaluate("document.querySelectorAll('#tb_detay tr[ogr_id]').length");
    if (n) {
      auto v = nlohmann::json::parse(*n, nullptr, false);
      if (v.is_number_integer() && v.get<std::int64_t>() > 0) break;
      if (v.is_number_float() && v.get<double>() >= 1 && v.get<double>() == static_cast<double>(static_cast<std::int64_t>(v.get<double>())))
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(t.students_poll);
  }
  std::string script = wecos_replace(kSetAndSaveScript, "%HOUR%", js_string_literal(hm->first));
  script = wecos_replace(std::move(script), "%MINUTE%", js_string_literal(hm->second));
  script = wecos_replace(std::move(script), "%FN%", js_string_literal("DnmTrpSaveFunc"));
  auto saved = evaluate_string(tab, script);
  if (!saved) {
    res.message = saved.error();
    return res;
  }
  if (*saved != "ok") {
    res.message = "save tetiklenemedi: " + util::outside_text(*saved);
    return res;
  }
  std::this_thread::sleep_for(t.save_pause);
  if (!tab.navigate(url)) {
    res.message = "DersDetay yeniden navigate (doğrulama): " + url;
    return res;
  }
  if (!tab.wait_for_selector("#Hour", t.hour_wait)) {
    res.message = "doğrulama: #Hour yok (form yeniden yüklenmedi?)";
    return res;
  }
  auto back = evaluate_string(tab, kReadBackScript);
  if (!back) {
    res.message = back.error();
    return res;
  }
  if (*back == expected) {
    res.ok = true;
    return res;
  }
  // What the page shows is its own text: the head only, on one line.
  const std::string page = util::outside_text(evaluate_string(tab, kPageMessageScript).value_or(""));
  res.message = "doğrulama başarısız: kayıtlı saat " + util::outside_text(*back) + " ≠ hedef " + expected;
  if (!page.empty()) res.message += " (" + page + ")";
  return res;
}

}  // namespace

WecosSaatOptions default_wecos_saat_options() {
  WecosSaatOptions o;
  o.base_url = plan_import::wecos_base_url();
  if (auto dir = platform::app_data_dir()) o.profiles_root = *dir / "browser-profiles";
  else o.profiles_root = std::filesystem::temp_directory_path() / "quorel-browser-profiles";
  o.find_executable = [] { return platform::find_browser_executable(); };
  return o;
}

std::string js_string_literal(std::string_view text) { return platform::quote_js_string(text); }

std::vector<SaatApplyResult> fail_all_rows(std::span<const ApplyItemView> rows, std::string_view message) {
  std::vector<SaatApplyResult> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.id, false, std::string(message)});
  return out;
}

std::string wecos_cookie_domain(std::string_view base_url) {
  std::string_view s = wecos_trim_end_slashes(base_url);
  while (s.starts_with("https://")) s.remove_prefix(8);
  while (s.starts_with("http://")) s.remove_prefix(7);
  s = s.substr(0, s.find('/'));
  // A cookie's domain is a host: the browser refuses "host:port".
  if (s.starts_with('[')) {
    auto close = s.find(']');
    return std::string(close == std::string_view::npos ? s : s.substr(0, close + 1));
  }
  return std::string(s.substr(0, s.find(':')));
}

nlohmann::json make_cookie_param(std::string_view name, std::string_view value, std::string_view domain) {
  return nlohmann::json{{"name", name}, {"value", value}, {"domain", domain}, {"path", "/"}, {"secure", true}};
}

std::string wecos_lesson_detail_url(std::string_view base_url, std::string_view lesson_key) {
  std::string out(wecos_trim_end_slashes(base_url));
  out += "/act/programlar/DersDetay/mode=clear/id=";
  for (unsigned char c : lesson_key) {
    if (wecos_pchar(c)) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", static_cast<unsigned>(c));
  }
  out += "/ParentCallback=DbModelForm_SaveInIframe";
  return out;
}

std::expected<std::pair<std::string, std::string>, std::string> wecos_hour_minute(std::string_view proposed) {
  const auto colon = proposed.find(':');
  if (colon == std::string_view::npos) return std::unexpected("saat formatı 'HH:MM' değil: " + std::string(proposed));
  auto hour = wecos_read_u32(util::trim_white_space(proposed.substr(0, colon)));
  if (!hour) return std::unexpected("saat saati sayı değil: " + std::string(proposed));
  auto minute = wecos_read_u32(util::trim_white_space(proposed.substr(colon + 1)));
  if (!minute) return std::unexpected("saat dakikası sayı değil: " + std::string(proposed));
  if (*hour > 23 || *minute > 59) return std::unexpected("saat aralık dışı: " + std::string(proposed));
  return std::pair{fmt::format("{:02}", *hour), fmt::format("{:02}", *minute)};
}

std::expected<std::string, std::string> evaluate_string(platform::BrowserTab& tab, const std::string& script) {
  auto v = tab.evaluate(script, false);
  if (!v) return std::unexpected(v.error().message);
  auto j = nlohmann::json::parse(*v, nullptr, false);
  if (!j.is_string()) return std::unexpected(std::string("evaluate beklenmedik tip (string değil)"));
  return j.get<std::string>();
}

std::vector<SaatApplyResult> apply_wecos_saat(const std::string& wecos_user, const std::string& krm_kod,
                                              std::span<const ApplyItemView> rows, const WecosSaatOptions& options) {
  if (rows.empty()) return {};
  auto setup_failed = [&](std::string_view why) { return fail_all_rows(rows, "tarayıcı/oturum açılamadı: " + std::string(why)); };
  platform::BrowserLaunch launch;
  launch.headless = true;
  launch.profiles_root = options.profiles_root;
  launch.extra_args = options.extra_browser_args;
  auto exe = options.find_executable ? options.find_executable() : platform::find_browser_executable();
  if (!exe) return setup_failed(exe.error().message);
  launch.executable = *exe;
  auto browser = platform::launch_browser_with(launch);
  if (!browser) return setup_failed(browser.error().message);
  auto tab = (*browser)->first_tab();
  if (!tab) return setup_failed(platform::kFirstTabMissing);
  (*browser)->set_default_timeout(options.timings.tab_timeout);
  if (!tab->navigate(options.base_url)) return setup_failed("ana sayfa navigate: " + options.base_url);
  (void)tab->wait_for_selector("body", options.timings.body_wait);
  const std::string domain = wecos_cookie_domain(options.base_url);
  nlohmann::json cookies = nlohmann::json::array(
      {make_cookie_param("wecos_user", wecos_user, domain), make_cookie_param("krm_kod", krm_kod, domain)});
  if (!tab->set_cookies(cookies)) return setup_failed("auth cookie set");
  std::vector<SaatApplyResult> out;
  out.reserve(rows.size());
  // The page may repeat the session the browser holds: its two cookies stay out of every message.
  const std::string_view secrets[] = {wecos_user, krm_kod};
  for (const auto& row : rows) {
    auto result = wecos_row(row, *tab, options);
    result.message = util::redact_secrets(std::move(result.message), secrets);
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace quorel::lesson_hours
