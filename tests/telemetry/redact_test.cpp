#include "telemetry/redact.hpp"

#include <gtest/gtest.h>

using namespace quorel::telemetry;

TEST(Redact, PatternsInOrder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"bağlantı hatası http://192.168.1.20:8080/api/login", "bağlantı hatası [url]/api/login"},
      {"kişi 12345678901 bulunamadı", "kişi [id] bulunamadı"},
      {"kişi 1234567890 bulunamadı", "kişi 1234567890 bulunamadı"},
      {"kişi 123456789012 bulunamadı", "kişi 123456789012 bulunamadı"},
      {"TC12345678901", "TC12345678901"},
      {"TC:12345678901", "TC:[id]"},
      {"sunucu 10.0.0.5 yanıt vermedi", "sunucu [ip] yanıt vermedi"},
      {"999.999.999.999 and 1.2.3.4", "[ip] and [ip]"},
      {"sürüm 1.2.3", "sürüm 1.2.3"},
      {"HTTPS://10.1.2.3:443", "[url]"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"see (http://x.y/z) and 'ftp://h';", "see ([url]/z) and '[url]';"},
      {"no personal data here", "no personal data here"},
      // Unicode sense of a word boundary: a Turkish letter joins the digits into one word.
      {"ş12345678901", "ş12345678901"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

TEST(Redact, InvalidUtf8IsReplacedNotPassedThrough) {
  EXPECT_EQ(redact_text("a\xff 12345678901"), "a\xEF\xBF\xBD [id]");
}

TEST(Redact, JsonAtAnyDepthKeepsKeysAndNumbers) {
  auto v = nlohmann::json::parse(R"({
    "list": [{"note": "kişi 12345678901"}, {"12345678901": 12345678901}],
    "deep": {"url": ["http://10.0.0.1/x"]},
    "flag": true, "nothing": null
  })");
  redact_json_value(v);
  EXPECT_EQ(v["list"][0]["note"], "kişi [id]");
  EXPECT_EQ(v["list"][1]["12345678901"], 12345678901LL);
  EXPECT_EQ(v["deep"]["url"][0], "[url]/x");
  EXPECT_EQ(v["flag"], true);
  EXPECT_TRUE(v["nothing"].is_null());
}

TEST(Redact, CutCountsCharactersNotBytes) {
  std::string turkish;
  for (int i = 0; i < 700; ++i) turkish += "ğ";
  auto cut = cut_chars(turkish, 600);
  EXPECT_EQ(cut.size(), 1200u);
  EXPECT_EQ(cut_chars("abc", 600), "abc");
}
