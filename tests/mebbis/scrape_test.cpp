// The MEBBİS scrape in a visible chromium window (under a virtual display) against the loopback
// fixture site, and the matching of its rows with conflicts settled.
#include "fakes/mebbis_server.hpp"
#include "mebbis/scrape.hpp"
#include "support/test_support.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel {
namespace {

using namespace std::chrono_literals;

mebbis::MebbisScrapeOptions fixture_options(const fakes::FakeMebbisServer& site) {
  mebbis::MebbisScrapeOptions o;
  o.site.base = site.base_url();
  o.poll = 100ms;
  o.limit = 20s;
  return o;
}

TEST(MebbisScrape, ReadsBothListsAfterTheSignIn) {
  fakes::FakeMebbisServer site;
  site.set_teachers({{"10000000446", "Ali Yılmaz"}, {"", "Ayşe <Öğretmen>"}});
  site.set_students({{"20000000146", "Veli Kaya"}});
  std::vector<std::string> phases;
  auto scraped = mebbis::scrape_mebbis(
      [&](std::string_view phase, std::string_view message) { phases.push_back(std::string(phase) + " " + std::string(message)); },
      fixture_options(site));
  ASSERT_TRUE(scraped) << scraped.error();
  EXPECT_EQ(phases, (std::vector<std::string>{"opening Tarayıcı açılıyor", "login_wait MEBBIS'e giriş bekleniyor",
                                              "fetching_teachers Eğitimci listesi çekiliyor",
                                              "fetching_students Öğrenci listesi çekiliyor"}));
  ASSERT_EQ(scraped->teachers.size(), 2u);
  EXPECT_EQ(scraped->teachers[0].name, "Ali Yılmaz");
  EXPECT_EQ(scraped->teachers[0].identity_number, "10000000446");
  EXPECT_EQ(scraped->teachers[1].name, "Ayşe <Öğretmen>");
  EXPECT_FALSE(scraped->teachers[1].identity_number.has_value());
  ASSERT_EQ(scraped->students.size(), 1u);
  EXPECT_EQ(scraped->students[0].folded.text, "VELİ KAYA");
}

TEST(MebbisScrape, SignInThatNeverFinishesTimesOutOrIsCancelled) {
  fakes::FakeMebbisServer site;
  site.set_login_delay_ms(-1);
  auto options = fixture_options(site);
  options.limit = 800ms;
  auto timeout = mebbis::scrape_mebbis(nullptr, options);
  ASSERT_FALSE(timeout);
  EXPECT_EQ(timeout.error(), "giris_timeout");
  options.limit = 20s;
  options.cancelled = std::make_shared<std::atomic<bool>>(true);
  auto cancelled = mebbis::scrape_mebbis(nullptr, options);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "giris_iptal");
}

TEST(MebbisScrape, APageScriptErrorReachesTheErrorOnOneLineWithoutItsCookie) {
  // The list page breaks the reading script with an error that carries its session cookie and a
  // line that reads like one of the program's own log entries.
  fakes::FakeMebbisServer site;
  site.http().on("GET", "/kurum/personel_liste.aspx", [](const fakes::FakeRequest&) {
    return fakes::FakeResponse{
        200,
        {{"Content-Type", "text/html; charset=utf-8"}},
        "<html><body><table><tbody><tr><td>1</td></tr></tbody></table><script>Array.from = () => { throw new "
        "Error('Cookie: MEBBIS_OTURUM=s3cr3t-oturum-42\\n2026-03-05 INFO quorel: yankı satırı'); };</script>"
        "</body></html>"};
  });
  auto scraped = mebbis::scrape_mebbis(nullptr, fixture_options(site));
  ASSERT_FALSE(scraped);
  EXPECT_TRUE(scraped.error().starts_with("eğitimci listesi: evaluate: script error: Error: Cookie: [redacted]"))
      << scraped.error();
  EXPECT_NE(scraped.error().find("\\n2026-03-05 INFO quorel: yankı satırı"), std::string::npos) << scraped.error();
  EXPECT_EQ(scraped.error().find("s3cr3t-oturum-42"), std::string::npos) << scraped.error();
  EXPECT_EQ(scraped.error().find_first_of("\r\n"), std::string::npos) << scraped.error();
}

TEST(MebbisMatch, RowsCarryTheSuggestionAndConflictsAreSettled) {
  std::vector<matching::ScrapedRow> rows{matching::make_scraped_row("Ali Yılmaz", "10000000446"),
                                         matching::make_scraped_row("Veli Kaya", std::nullopt)};
  auto person = [](std::string uuid, std::string masked, std::optional<std::string> tc) {
    db::IndividualIdentityRow p;
    p.uuid = std::move(uuid);
    p.full_name = std::move(masked);
    p.identity_number = std::move(tc);
    p.individual_type = 2;
    return p;
  };
  std::vector<db::IndividualIdentityRow> people{person("a", "AL* YIL***", "1*******4*6"),
                                                person("b", "AL* YIL***", std::nullopt),
                                                person("c", "VE** KA**", std::nullopt),
                                                person("d", "ZZ* QQ*", std::nullopt)};
  auto out = mebbis::match_mebbis_people(people, rows);
  ASSERT_EQ(out.size(), 4u);
  // "a" is sure of Ali; "b" fits the same row by name only and loses it.
  EXPECT_EQ(out[0].match_reason, "tc_and_name");
  EXPECT_EQ(out[0].confidence, mebbis::MatchConfidence::high);
  EXPECT_FALSE(out[0].has_conflict);
  EXPECT_EQ(out[1].match_reason, "name_unique");
  EXPECT_TRUE(out[1].has_conflict);
  EXPECT_EQ(out[1].confidence, mebbis::MatchConfidence::low);
  EXPECT_EQ(out[2].suggested_name, "Veli Kaya");
  EXPECT_FALSE(out[2].suggested_tc.has_value());
  EXPECT_EQ(wire::write(out[3]),
            R"({"zuv_uuid":"d","zuv_masked_name":"ZZ* QQ*","zuv_masked_tc":null,"zuv_existing_plain_name":null,)"
            R"("zuv_existing_plain_tc":null,"individual_type":2,"suggested_name":null,"suggested_tc":null,)"
            R"("confidence":"none","match_reason":"no_match","has_conflict":false})");

  // Two equally sure: the later keeps the suggestion.
  auto same = mebbis::match_mebbis_people({person("x", "VE** KA**", std::nullopt), person("y", "VE** KA**", std::nullopt)},
                                          rows);
  EXPECT_TRUE(same[0].has_conflict);
  EXPECT_FALSE(same[1].has_conflict);
  EXPECT_EQ(same[1].confidence, mebbis::MatchConfidence::medium);
}

}  // namespace
}  // namespace quorel
