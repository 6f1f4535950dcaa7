// The MEBBİS scrape: the user signs in to MEBBİS in a browser window the program drives, the
// educator and student lists are read from their pages, and each local person is matched with
// the rows read.
#pragma once

#include "db/queries/people.hpp"
#include "matching/scraped_rows.hpp"
#include "mebbis/records.hpp"
#include "platform/browser.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::mebbis {

// What the program knows of the MEBBİS site, in one place (docs/decisions.md): the address
// (QUOREL_MEBBIS_URL), the sign-in page, the page a finished sign-in lands on, the two list pages
// and the script that reads a list table.
struct MebbisSite {
  std::string base;
  std::string login_path = "/";
  std::string signed_in_path = "/main.aspx";  // the tab's path begins with it once signed in
  std::string teachers_path = "/kurum/personel_liste.aspx";
  std::string students_path = "/kurum/ogrenci_liste.aspx";
  std::size_t tc_column = 0;    // "T.C. Kimlik No"
  std::size_t name_column = 1;  // "Adı Soyadı"
};
MebbisSite mebbis_site();  // base from QUOREL_MEBBIS_URL, else https://mebbis.meb.gov.tr

// Every body row of the page's list table as its cells' texts: JSON text of a list of lists.
std::string mebbis_table_script();
// The scraped rows of that text: rows shorter than the name column are skipped, an empty
// identity cell is none. "tablo okunamadı: …" when the text is no list of lists of texts.
std::expected<std::vector<matching::ScrapedRow>, std::string> read_mebbis_table(std::string_view json_text,
                                                                                const MebbisSite& site);

struct MebbisScrapeOptions {
  MebbisSite site = mebbis_site();
  bool headless = false;
  std::chrono::milliseconds poll{800};
  std::chrono::milliseconds limit{std::chrono::seconds(600)};
  std::shared_ptr<std::atomic<bool>> cancelled;  // ends the sign-in wait with "giris_iptal"
};

struct MebbisScrape {
  platform::BrowserHandle browser;
  std::vector<matching::ScrapedRow> teachers;
  std::vector<matching::ScrapedRow> students;
};

// Blocking: opens the browser, waits for the sign-in ("giris_timeout" after the limit), reads the
// two lists. Reports (phase, message): "opening", "login_wait", "fetching_teachers",
// "fetching_students".
using ScrapeProgress = std::function<void(std::string_view phase, std::string_view message)>;
std::expected<MebbisScrape, std::string> scrape_mebbis(const ScrapeProgress& progress,
                                                       const MebbisScrapeOptions& options = {});

// Each person of one list matched against the rows, then the conflicts settled: of the rows with
// the same suggestion the most confident (the last of equals) keeps it, the others are marked and
// lowered to "low".
std::vector<MebbisMatchRow> match_mebbis_people(const std::vector<db::IndividualIdentityRow>& people,
                                                std::span<const matching::ScrapedRow> rows);

}  // namespace quorel::mebbis
