// A WEÇOS lesson grid of 5,000 rows (three students each) and people grids of 5,000 people:
// parse_lesson_rows, parse_people_rows and the identity lookup of every educator and student,
// against parsing the same bodies with nlohmann-json alone, in the same run; prints the ratio
// and whether it meets its limit (3x).
#include "libs/wecos/wecos.hpp"
#include "median.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>

using namespace quorel;

namespace {

std::string wecos_bench_people(int n) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    nlohmann::json row = nlohmann::json::array();
    for (int c = 0; c < 19; ++c) row.push_back("");
    row[1] = fmt::format("<b>Kişi {} Öğrenci</b>", i);
    row[17] = fmt::format("{:011}", 10000000000LL + i);
    rows.push_back(row);
  }
  return nlohmann::json{{"aaData", rows}, {"iTotalRecords", n}}.dump();
}

std::string wecos_bench_lessons(int n) {
  nlohmann::json rows = nlohmann::json::array(), attrs = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    nlohmann::json students = nlohmann::json::array();
    for (int k = 0; k < 3; ++k) students.push_back({{"OgrAdi", fmt::format(" kişi {} öğrenci ", (i * 3 + k) % 5000)}});
    rows.push_back({i, "", "05-03-2026", fmt::format("{:02}:{:02}", 8 + i % 10, (i % 2) * 30), i % 3 == 0 ? "1" : "0",
                    i % 200, fmt::format("Kişi {} Öğrenci", i % 200), students, "5-A", "Matematik", "", "", "", "", "",
                    "", fmt::format("enc-{}", i)});
    attrs.push_back({{"PerID", i % 200}, {"row_id", fmt::format("r-{}", i)}});
  }
  return nlohmann::json{{"aaData", rows}, {"rowAttributes", attrs}}.dump();
}

}  // namespace

int main() {
  const auto people = wecos_bench_people(5000);
  const auto lessons = wecos_bench_lessons(5000);
  std::size_t sink = 0;
  auto raw = [&] {
    auto p = nlohmann::json::parse(people);
    auto l = nlohmann::json::parse(lessons);
    sink += p["aaData"].size() + l["aaData"].size();
    return true;
  };
  auto ours = [&] {
    auto p = wecos::parse_people_rows(people, wecos::kWecosStudentColumns);
    auto l = wecos::parse_lesson_rows(lessons, wecos::kWecosLessonColumns);
    if (!p || !l || l->size() != 5000) return false;
    auto lookup = wecos::build_identity_lookup(*p);
    for (const auto& row : *l) {
      auto lesson = wecos::lesson_from_row(row, lookup, std::chrono::year{2026} / 3 / 5);
      if (!lesson) return false;
      for (const auto& s : lesson->students) sink += s.identity_number ? 1 : 0;
    }
    return true;
  };
  raw();
  ours();
  const auto timed = bench::against_baseline(7, raw, {{ours}});
  if (!timed) {
    std::fprintf(stderr, "failed\n");
    return 1;
  }
  const double base = timed->base_us, ours_us = timed->steps_us[0];
  const double ratio = ours_us / base;
  std::printf("nlohmann-json alone          %9.0f us\n", base);
  std::printf("grids, lookup and lessons    %9.0f us  %.2fx (limit 3x) %s  (%zu)\n", ours_us, ratio,
              ratio < 3 ? "met" : "NOT met", sink % 7);
  return ratio < 3 ? 0 : 2;
}
