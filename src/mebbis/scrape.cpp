#include "mebbis/scrape.hpp"

#include "client_runtime/config.hpp"
#include "matching/mebbis_match.hpp"
#include "platform/paths.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <thread>

namespace quorel::mebbis {

namespace {

std::string mebbis_without_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string url_path(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return "/";
  auto path = url.substr(slash);
  return std::string(path.substr(0, path.find_first_of("?#")));
}

std::expected<std::vector<matching::ScrapedRow>, std::string> read_list(platform::BrowserTab& tab, const MebbisSite& site,
                                                                        const std::string& path) {
  if (auto r = tab.navigate(site.base + path); !r) return std::unexpected("sayfa açılamadı: " + r.error().message);
  if (auto r = tab.wait_for_selector("table", std::chrono::seconds(30)); !r)
    return std::unexpected("tablo bulunamadı: " + r.error().message);
  auto value = tab.evaluate(mebbis_table_script());
  if (!value) return std::unexpected("evaluate: " + value.error().message);
  nlohmann::json parsed = nlohmann::json::parse(*value, nullptr, false);
  auto text = client_runtime::evaluate_result_string(parsed.is_discarded() ? nullptr : &parsed);
  if (!text) return std::unexpected(text.error());
  return read_mebbis_table(*text, site);
}

int confidence_rank(MatchConfidence c) { return static_cast<int>(c); }  // lower is better

}  // namespace

MebbisSite mebbis_site() {
  MebbisSite site;
  auto env = platform::env("QUOREL_MEBBIS_URL");
  site.base = mebbis_without_slash(env && !env->empty() ? *env : std::string("https://mebbis.meb.gov.tr"));
  return site;
}

std::string mebbis_table_script() {
  return "(() => { const t = document.querySelector('table'); if (!t) return JSON.stringify([]); "
         "return JSON.stringify(Array.from(t.querySelectorAll('tbody tr')).filter(r => r.querySelector('td'))"
         ".map(r => Array.from(r.querySelectorAll('td')).map(c => c.innerText.trim()))); })()";
}

std::expected<std::vector<matching::ScrapedRow>, std::string> read_mebbis_table(std::string_view json_text,
                                                                                const MebbisSite& site) {
  auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (!parsed.is_array()) return std::unexpected(std::string("tablo okunamadı: liste değil"));
  std::vector<matching::ScrapedRow> rows;
  for (const auto& r : parsed) {
    if (!r.is_array()) return std::unexpected(std::string("tablo okunamadı: satır liste değil"));
    std::vector<std::string> cells;
    for (const auto& c : r) {
      if (!c.is_string()) return std::unexpected(std::string("tablo okunamadı: hücre metin değil"));
      cells.push_back(c.get<std::string>());
    }
    if (cells.size() <= site.name_column || util::trim_white_space(cells[site.name_column]).empty()) continue;
    std::optional<std::string> tc;
    if (site.tc_column < cells.size() && !util::trim_white_space(cells[site.tc_column]).empty())
      tc = std::string(util::trim_white_space(cells[site.tc_column]));
    std::string name(util::trim_white_space(cells[site.name_column]));
    rows.push_back(matching::make_scraped_row(std::move(name), std::move(tc), std::move(cells)));
  }
  return rows;
}

std::expected<MebbisScrape, std::string> scrape_mebbis(const ScrapeProgress& progress, const MebbisScrapeOptions& options) {
  auto report = [&](std::string_view phase, std::string_view message) {
    if (progress) progress(phase, message);
  };
  report("opening", "Tarayıcı açılıyor");
  platform::BrowserLaunch launch;
  launch.headless = options.headless;
  auto data = platform::app_data_dir();
  launch.profiles_root = (data ? *data : std::filesystem::temp_directory_path()) / "browser-profiles";
  auto browser = platform::launch_browser_with(launch);
  if (!browser) return std::unexpected("browser: " + browser.error().message);
  auto tab = (*browser)->first_tab();
  if (!tab) return std::unexpected("browser: " + tab.error().message);
  const MebbisSite& site = options.site;
  if (auto r = tab->navigate(site.base + site.login_path); !r) return std::unexpected("browser: " + r.error().message);

  report("login_wait", "MEBBIS'e giriş bekleniyor");
  auto start = std::chrono::steady_clock::now();
  while (true) {
    if (options.cancelled && options.cancelled->load()) return std::unexpected(std::string("giris_iptal"));
    if (auto url = tab->current_url(); url && url_path(*url).starts_with(site.signed_in_path)) break;
    if (std::chrono::steady_clock::now() - start > options.limit) return std::unexpected(std::string("giris_timeout"));
    std::this_thread::sleep_for(options.poll);
  }

  report("fetching_teachers", "Eğitimci listesi çekiliyor");
  auto teachers = read_list(*tab, site, site.teachers_path);
  if (!teachers) return std::unexpected("eğitimci listesi: " + teachers.error());
  report("fetching_students", "Öğrenci listesi çekiliyor");
  auto students = read_list(*tab, site, site.students_path);
  if (!students) return std::unexpected("öğrenci listesi: " + students.error());
  return MebbisScrape{std::move(*browser), std::move(*teachers), std::move(*students)};
}

std::vector<MebbisMatchRow> match_mebbis_people(const std::vector<db::IndividualIdentityRow>& people,
                                                std::span<const matching::ScrapedRow> rows) {
  static constexpr MatchConfidence kByLevel[] = {MatchConfidence::high, MatchConfidence::medium, MatchConfidence::low,
                                                 MatchConfidence::none};
  std::vector<MebbisMatchRow> out;
  out.reserve(people.size());
  for (const auto& p : people) {
    matching::MatchSubject subject{p.full_name, p.full_name_plain, p.identity_number, p.identity_number_plain};
    auto m = matching::mebbis_match_person(subject, rows);
    MebbisMatchRow row;
    row.zuv_uuid = p.uuid;
    row.zuv_masked_name = p.full_name;
    row.zuv_masked_tc = p.identity_number;
    row.zuv_existing_plain_name = p.full_name_plain;
    row.zuv_existing_plain_tc = p.identity_number_plain;
    row.individual_type = p.individual_type.value_or(0);
    row.confidence = kByLevel[std::clamp(m.level, 0, 3)];
    row.match_reason = std::string(m.reason);
    if (m.row) {
      row.suggested_name = rows[*m.row].name;
      row.suggested_tc = rows[*m.row].identity_number;
    }
    out.push_back(std::move(row));
  }
  // Conflicts: one keeper per suggestion, the most confident, the last of equals.
  std::map<std::pair<std::string, std::optional<std::string>>, std::size_t> keeper;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i].suggested_name) continue;
    auto key = std::make_pair(*out[i].suggested_name, out[i].suggested_tc);
    auto [it, fresh] = keeper.try_emplace(key, i);
    if (!fresh && confidence_rank(out[i].confidence) <= confidence_rank(out[it->second].confidence)) it->second = i;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i].suggested_name) continue;
    if (keeper.at({*out[i].suggested_name, out[i].suggested_tc}) == i) continue;
    out[i].has_conflict = true;
    out[i].confidence = MatchConfidence::low;
  }
  return out;
}

}  // namespace quorel::mebbis
