// The lesson-hour vocabulary: slot conflicts, the plan search, the write order, the results'
// assembly, the Yo-Peck claims of a group lesson, the records' JSON and the WEÇOS helpers.
#include "lesson_hours/row_apply.hpp"
#include "lesson_hours/saat.hpp"
#include "lesson_hours/wecos_saat.hpp"
#include "lesson_hours/yopeck_saat.hpp"
#include "support/test_support.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace quorel::lesson_hours {
namespace {

using namespace std::chrono;

SaatTime at(int h, int m, int s = 0) { return hours(h) + minutes(m) + seconds(s); }
SaatSlotClaim claim(std::vector<std::string> people, SaatTime start, bool update, std::uint32_t minutes = 40) {
  return {std::move(people), start, minutes, update};
}

TEST(SaatConflicts, StrictOverlapOfUpdatesSharingAPerson) {
  struct Case {
    const char* name;
    std::vector<SaatSlotClaim> claims;
    std::vector<bool> flags;
  };
  const std::vector<Case> cases{
      {"two updates of one educator overlapping",
       {claim({"", "educator:12"}, at(10, 0), true), claim({"", "educator:12"}, at(10, 20), true)},
       {true, true}},
      {"touching ends do not conflict",
       {claim({"", "educator:12"}, at(10, 0), true), claim({"", "educator:12"}, at(10, 40), true)},
       {false, false}},
      {"an update over a row that stays flags only the update",
       {claim({"student:1", "educator:12"}, at(10, 10), true), claim({"student:2", "educator:12"}, at(10, 0), false)},
       {true, false}},
      {"only the empty key in common",
       {claim({"", "educator:12"}, at(10, 0), true), claim({"", "educator:13"}, at(10, 0), true)},
       {false, false}},
      {"a student and an educator with the same number are two people",
       {claim({"student:17", "educator:1"}, at(10, 0), true), claim({"student:2", "educator:17"}, at(10, 0), true)},
       {false, false}},
      {"a claim past midnight ends at its wrapped time",
       {claim({"educator:1"}, at(23, 50), true), claim({"educator:1"}, at(0, 10), false)},
       {false, false}},
      {"and conflicts only with one starting before that end",
       {claim({"educator:1"}, at(23, 50), true), claim({"educator:1"}, at(0, 0), false, 24 * 60 - 5)},
       {true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(flag_saat_slot_conflicts(c.claims), c.flags) << c.name;
}

TEST(SaatPlanSearch, ExactStartFirstThenTheLargestOverlap) {
  auto plan = [](SaatTime start, std::vector<std::string> students) {
    return SaatPlanItem{std::move(students), start, start, true};
  };
  const std::vector<SaatPlanItem> items{plan(at(10, 10), {"a"}), plan(at(10, 0), {"b", "a"}), plan(at(9, 50), {"a"}),
                                        plan(at(10, 40), {"c"}), plan(at(23, 40), {"d"})};
  EXPECT_EQ(find_saat_plan_item("a", at(10, 0), 40, items), &items[1]);  // exact beats a later overlap
  EXPECT_EQ(find_saat_plan_item("a", at(10, 5), 40, items), &items[1]);  // 35 min twice: the later one
  EXPECT_EQ(find_saat_plan_item("c", at(10, 0), 40, items), nullptr);    // windows only touch
  EXPECT_EQ(find_saat_plan_item("c", at(10, 1), 40, items), &items[3]);  // one minute
  EXPECT_EQ(find_saat_plan_item("b", at(10, 39, 30), 40, items), nullptr);  // 30 s is not a minute
  EXPECT_EQ(find_saat_plan_item("x", at(10, 0), 40, items), nullptr);
  EXPECT_EQ(find_saat_plan_item("d", at(23, 40), 40, items), &items[4]);   // past midnight: exact only
  EXPECT_EQ(find_saat_plan_item("d", at(23, 41), 40, items), nullptr);
}

TEST(SaatApplySteps, WriteOrderAndResultAssembly) {
  auto row = [](std::string id, std::string proposed) { return ApplyItemView{id, id, "2025-03-10", proposed}; };
  const std::vector<ApplyItemView> rows{row("a", "08:30"), row("b", "10:00"), row("c", "13:00"),
                                        row("d", "09:00"), row("n", "07:00"), row("x", "bad")};
  const std::unordered_map<std::string, SaatTime> current{
      {"a", at(8, 0)}, {"b", at(11, 0)}, {"c", at(12, 0)}, {"d", at(10, 0)}, {"x", at(7, 0)}};
  EXPECT_EQ(collect_time_shifts(rows, current), (std::vector<std::size_t>{3, 1, 2, 0, 4, 5}));
  EXPECT_EQ(collect_time_shifts(rows, {}), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));

  std::unordered_map<std::string, SaatApplyResult> results{{"a", {"a", true, ""}}, {"b", {"b", false, "no"}}};
  const std::vector<ApplyItemView> with_repeat{row("b", "1"), row("a", "1"), row("a", "1"), row("z", "1")};
  EXPECT_EQ(map_saat_rows_with_lookup(with_repeat, results),
            (std::vector<SaatApplyResult>{{"b", false, "no"},
                                          {"a", true, ""},
                                          {"a", false, "iç hata: sonuç bulunamadı"},
                                          {"z", false, "iç hata: sonuç bulunamadı"}}));
}

// The passes of the row-by-row routes, over a provider held in memory whose lessons can only move
// into a slot another lesson has left: each pass writes what it can, another pass follows only
// after progress, and no more passes than rows.
TEST(SaatApplySteps, PassesRetryWhileTheyProgress) {
  std::map<std::string, std::optional<SaatTime>> held;
  std::map<std::string, std::string> blocked_by;  // a row waits until this one was written
  std::vector<std::string> writes;
  SaatRowRoute route;
  route.read_day = [&]() -> runtime::awaitable<std::expected<SaatDayStarts, std::string>> {
    co_return SaatDayStarts(held.begin(), held.end());
  };
  route.write = [&](const ApplyItemView& row,
                    SaatTime start) -> runtime::awaitable<std::expected<void, SaatWriteFailure>> {
    writes.push_back(row.id);
    if (auto b = blocked_by.find(row.id); b != blocked_by.end() && held[b->second] != at(0, 0))
      co_return std::unexpected(SaatWriteFailure{"dolu: " + row.id});
    held[row.id] = start;
    co_return std::expected<void, SaatWriteFailure>{};
  };
  route.verify_failed = "doğrulama başarısız";
  const auto day = year{2025} / 3 / 10;
  auto row = [](std::string id) { return ApplyItemView{id, id, "2025-03-10", "00:00"}; };

  held = {{"c", at(9, 0)}, {"b", at(10, 0)}, {"a", at(11, 0)}};
  blocked_by = {{"c", "b"}, {"b", "a"}};
  auto all = test::run_async(apply_saat_rows(std::vector{row("c"), row("b"), row("a")}, day, route));
  EXPECT_EQ(all, (std::vector<SaatApplyResult>{{"c", true, ""}, {"b", true, ""}, {"a", true, ""}}));
  EXPECT_EQ(writes, (std::vector<std::string>{"c", "b", "a", "c", "b", "c"}));

  // One row that fails is tried once; a pass without progress ends the writing.
  writes.clear();
  held = {{"x", at(9, 0)}, {"y", at(9, 0)}};
  blocked_by = {{"x", "y"}};
  auto one = test::run_async(apply_saat_rows(std::vector{row("x")}, day, route));
  EXPECT_EQ(one, (std::vector<SaatApplyResult>{{"x", false, "dolu: x"}}));
  EXPECT_EQ(writes, (std::vector<std::string>{"x"}));
}

TEST(YopeckClaims, AGroupLessonIsOneSlotAndAnotherLessonOfItsEducatorConflicts) {
  auto record = [](int saat, int perno, int stno, SaatTime start) {
    yopeck::YopeckSaatRecord r;
    r.date = year{2025} / 3 / 10;
    r.saat_kodu = saat;
    r.perno = perno;
    r.stno = stno;
    r.students = {{"Ö" + std::to_string(stno), std::nullopt, stno}};
    r.slot = duration_cast<yopeck::ClockTime>(start);
    r.current = r.slot;
    r.lesson_minutes = 40;
    return r;
  };
  auto update_to = [](std::string proposed) {
    SaatPreviewRow r;
    r.action = "update";
    r.proposed = std::move(proposed);
    return r;
  };
  const std::vector<yopeck::YopeckSaatRecord> records{record(1, 12, 1, at(9, 0)), record(1, 12, 2, at(9, 0)),
                                                      record(2, 12, 3, at(10, 0))};
  auto group = collect_yopeck_slot_claims(records, std::vector{update_to("09:05"), update_to("09:05"), SaatPreviewRow{}});
  ASSERT_EQ(group.claims.size(), 2u);
  EXPECT_EQ(group.claim_of_row, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(group.claims[0].people, (std::vector<std::string>{"student:1", "educator:12", "student:2"}));
  EXPECT_EQ(flag_saat_slot_conflicts(group.claims), (std::vector<bool>{false, false}));

  // Moved into the next lesson of the same educator, the group's one slot conflicts.
  auto late = collect_yopeck_slot_claims(records, std::vector{update_to("09:30"), update_to("09:30"), SaatPreviewRow{}});
  EXPECT_EQ(flag_saat_slot_conflicts(late.claims), (std::vector<bool>{true, false}));
}

TEST(SaatRecords, JsonForms) {
  SaatPreviewRow row{"1", "r", "2025-03-10", "09:00", "", "E", std::nullopt, std::nullopt, "unmatched", false};
  EXPECT_EQ(wire::write(row),
            R"({"id":"1","save_ref":"r","tarih":"2025-03-10","slot":"09:00","ogrenci_ad":"","personel_ad":"E",)"
            R"("current":null,"proposed":null,"action":"unmatched","low_confidence":false})");
  SaatApplySummary s{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(wire::write(s), R"({"days":1,"proposed":2,"applied":3,"failed":4,"skipped_low_confidence":5,)"
                            R"("skipped_other":6,"skipped_not_confirmed":7,"day_errors":8})");
  EXPECT_EQ(write_saat_summary_value(s), R"({"applied":3,"day_errors":8,"days":1,"failed":4,"proposed":2,)"
                                         R"("skipped_low_confidence":5,"skipped_not_confirmed":7,"skipped_other":6})");
  auto body = wire::read_body<SaatApplyBody>(R"({"items":[["1","r","2025-03-10","09:00"],)"
                                             R"({"id":"2","save_ref":"s","tarih":"t","proposed":"p","action":"x"}]})");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->items, (std::vector<ApplyItemView>{{"1", "r", "2025-03-10", "09:00"}, {"2", "s", "t", "p"}}));
  EXPECT_FALSE(wire::read_body<SaatApplyBody>(R"({"items":[{"id":1,"save_ref":"s","tarih":"t","proposed":"p"}]})"));
}

TEST(WecosSaatHelpers, TimesAddressesAndCookies) {
  struct Case {
    std::string proposed;
    std::expected<std::pair<std::string, std::string>, std::string> want;
  };
  const std::vector<Case> cases{
      {"8:5", std::pair{std::string("08"), std::string("05")}},
      {" 9 : 30 ", std::pair{std::string("09"), std::string("30")}},
      {"+8:30", std::pair{std::string("08"), std::string("30")}},
      {"-8:30", std::unexpected(std::string("saat saati sayı değil: -8:30"))},
      {"0930", std::unexpected(std::string("saat formatı 'HH:MM' değil: 0930"))},
      {"24:00", std::unexpected(std::string("saat aralık dışı: 24:00"))},
      {"12:60", std::unexpected(std::string("saat aralık dışı: 12:60"))},
      {"08:30:00", std::unexpected(std::string("saat dakikası sayı değil: 08:30:00"))},
  };
  for (const auto& c : cases) EXPECT_EQ(wecos_hour_minute(c.proposed), c.want) << c.proposed;

  EXPECT_EQ(wecos_cookie_domain("https://wecos.example.org/"), "wecos.example.org");
  EXPECT_EQ(wecos_cookie_domain("https://127.0.0.1:8443//"), "127.0.0.1");
  EXPECT_EQ(wecos_lesson_detail_url("https://w.example/", "A1b-9"),
            "https://w.example/act/programlar/DersDetay/mode=clear/id=A1b-9/ParentCallback=DbModelForm_SaveInIframe");
  // A key cannot lead the signed-in browser to another page.
  EXPECT_EQ(wecos_lesson_detail_url("https://w.example", "../x?y#z"),
            "https://w.example/act/programlar/DersDetay/mode=clear/id=..%2Fx%3Fy%23z"
            "/ParentCallback=DbModelForm_SaveInIframe");
  EXPECT_EQ(js_string_literal("a'b\\c"), R"('a\'b\\c')");
  EXPECT_EQ(make_cookie_param("krm_kod", "7", "h").dump(),
            R"({"domain":"h","name":"krm_kod","path":"/","secure":true,"value":"7"})");
  const std::vector<ApplyItemView> rows{{"1", "", "", ""}, {"2", "", "", ""}};
  EXPECT_EQ(fail_all_rows(rows, "m"), (std::vector<SaatApplyResult>{{"1", false, "m"}, {"2", false, "m"}}));
}

}  // namespace
}  // namespace quorel::lesson_hours
