// The short, credential-free head of an outside server's body that error texts may carry.
#include "util/outside_text.hpp"

#include <gtest/gtest.h>

using quorel::util::outside_text;

namespace {

TEST(OutsideText, CredentialsAreRedactedInEveryForm) {
  struct Case {
    std::string_view body, want;
  };
  const Case cases[] = {
      {"Authorization: Bearer abc.DEF-123\r\nHost: x", "Authorization: [redacted]\\r\\nHost: x"},
      {"<td>authorization</td><td>Bearer eyJhbGciOi.x_y</td>", "<td>authorization</td><td>Bearer [redacted]</td>"},
      {R"({"headers":{"Authorization":"Basic dXNlcjpwdw==","Cookie":"sid=1; csrftoken=2"}})",
       R"({"headers":{"Authorization":"[redacted]","Cookie":"[redacted]"}})"},
      {R"({"detail":"seen {\"Cookie\": \"sid=1\"}"})", R"({"detail":"seen {\"Cookie\": \"[redacted]\"}"})"},
      {"Set-Cookie: quorel_session=abc; HttpOnly\nProxy-Authorization: Digest x",
       "Set-Cookie: [redacted]\\nProxy-Authorization: [redacted]"},
      {"{'cookie': 'a=b'}", "{'cookie': '[redacted]'}"},
      {"token=bearer  zzz&next=1", "token=bearer  [redacted]&next=1"},
      // Words that merely contain the names stay.
      {"cookies are off; no authorizations; unbearer x", "cookies are off; no authorizations; unbearer x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(outside_text(c.body), c.want) << c.body;
}

TEST(OutsideText, ConfiguredSecretsAreRedactedWhereverTheyAppear) {
  EXPECT_EQ(outside_text("user kurum, password gizli-parola, token tok123 and tok123",
                         {std::string_view("gizli-parola"), std::string_view("tok123"), std::string_view()}),
            "user kurum, password [redacted], token [redacted] and [redacted]");
  // As an echoed query or form body (percent-encoded, a blank as "+") or JSON text would write it.
  const std::string_view odd[] = {"p a/s\"s*~"};
  EXPECT_EQ(outside_text("q=p%20a%2Fs%22s%2A~ f=p+a%2Fs%22s*%7E j=\"p a/s\\\"s*~\"", odd), "q=[redacted] f=[redacted] j=\"[redacted]\"");
  // A header that no pattern knows, as a debug page prints it: only the request's own values catch it.
  EXPECT_EQ(outside_text("HTTP_COOKIE => krm_kod=K42; wecos_user=u-123", {std::string_view("K42"), std::string_view("u-123")}),
            "HTTP_COOKIE => krm_kod=[redacted]; wecos_user=[redacted]");
}

TEST(OutsideText, AShortSecretIsTakenOutOnlyWhereItStandsAlone) {
  // A password of one letter must not turn every "http" of a page into "htt[redacted]".
  EXPECT_EQ(outside_text("GET http://h/x.aspx failed: password=p&user=p p", {std::string_view("p")}),
            "GET http://h/x.aspx failed: password=[redacted]&user=[redacted] [redacted]");
  EXPECT_EQ(outside_text("key K4 inside AK47 and K4;", {std::string_view("K4")}), "key [redacted] inside AK47 and [redacted];");
  // From four characters on, a secret is taken out wherever it occurs, inside a word too.
  EXPECT_EQ(outside_text("xxabcdyy", {std::string_view("abcd")}), "xx[redacted]yy");
}

TEST(OutsideText, LineBreaksAndControlsAreWrittenAsEscapes) {
  struct Case {
    std::string_view body, want;
  };
  const Case cases[] = {
      {"hata\n2026-03-05 INFO quorel: sahte", "hata\\n2026-03-05 INFO quorel: sahte"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"renk \x1b[31mkırmızı\x7f\x01", "renk \\x1b[31mkırmızı\\x7f\\x01"},
      {"satır\u2028ayraç\u2029paragraf\u0085son", "satır\\u2028ayraç\\u2029paragraf\\u0085son"},
  };
  for (const auto& c : cases) EXPECT_EQ(outside_text(c.body), c.want) << c.body;
  // 512 bytes of the body are kept, then escaped: the cut never splits an escape.
  auto cut = outside_text(std::string(511, 'a') + "\n" + std::string(10, 'b'));
  EXPECT_EQ(cut, std::string(511, 'a') + "\\n…");
}

TEST(OutsideText, KeepsAtMost512BytesCutOnACharacterBoundary) {
  EXPECT_EQ(outside_text(std::string(512, 'a')), std::string(512, 'a'));
  auto cut = outside_text(std::string(513, 'a'));
  EXPECT_EQ(cut, std::string(512, 'a') + "…");
  // Two-byte letters: 511 bytes of "a" then "ş" would straddle the limit, so it goes whole.
  auto turkish = outside_text(std::string(511, 'a') + "şşş");
  EXPECT_EQ(turkish, std::string(511, 'a') + "…");
  // Invalid bytes become U+FFFD.
  EXPECT_EQ(outside_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // A token that begins inside the kept part and runs far past it leaves nothing of itself.
  std::string body = std::string(500, 'x') + " Bearer " + std::string(10000, 'T');
  auto head = outside_text(body);
  EXPECT_EQ(head.find("TT"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("…"));
  EXPECT_LE(head.size(), 512u + 3u);
  // A secret that straddles the limit goes whole as well.
  std::string secret(64, 'S');
  auto straddling = outside_text(std::string(480, 'x') + secret + std::string(100, 'y'), {std::string_view(secret)});
  EXPECT_EQ(straddling.find('S'), std::string::npos);
  EXPECT_NE(straddling.find("[redacted]"), std::string::npos);
}

}  // namespace
