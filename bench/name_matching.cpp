// Matching 2,000 local people against 5,000 scraped MEBBİS rows by masked name: the masked-name
// parts and the rows' folds prepared once, against the same comparisons folding both sides in
// every comparison. Both run in the same benchmark; "ratio" is prepared time / folding time.
#include "matching/names.hpp"
#include "matching/scraped_rows.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace quorel::matching;

const char* const kFirst[] = {"Ali", "Ayşe", "Mehmet", "Zeynep", "Işıl", "Çağrı", "Gökhan", "Şule", "İbrahim",
                              "Öykü", "Ümit", "Ilgın", "Hüseyin", "Elif", "Bülent", "Nazlı", "Doğan"};
const char* const kLast[] = {"Yılmaz", "Kaya", "Demir", "Şahin", "Çelik", "Yıldız", "Öztürk", "Aydın", "Arslan",
                             "Doğan", "Kılıç", "Aslan", "Çetin", "Kara", "Koç", "Kurt", "Özdemir", "Işık"};

std::string plain_name(std::size_t i) {
  return std::string(kFirst[i % std::size(kFirst)]) + " " + kLast[(i / std::size(kFirst)) % std::size(kLast)] +
         (i % 3 == 0 ? " " + std::string(kFirst[(i / 7) % std::size(kFirst)]) : "");
}

// Each word keeps its first and last character, the rest hidden.
std::string masked(const std::string& name) {
  std::string out;
  std::vector<std::string> chars;
  auto flush = [&] {
    for (std::size_t k = 0; k < chars.size(); ++k) out += (k == 0 || k + 1 == chars.size()) ? chars[k] : "*";
    chars.clear();
  };
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead >= 0xF0) len = 4; else if (lead >= 0xE0) len = 3; else if (lead >= 0xC0) len = 2;
    if (name[i] == ' ') {
      flush();
      out += ' ';
    } else {
      chars.push_back(name.substr(i, len));
    }
    i += len;
  }
  flush();
  return out;
}

void BM_masked_name_matching(benchmark::State& state) {
  std::vector<std::string> local_masked;
  for (std::size_t i = 0; i < 2000; ++i) local_masked.push_back(masked(plain_name(i * 5 + 1)));
  std::vector<ScrapedRow> rows;
  for (std::size_t i = 0; i < 5000; ++i) rows.push_back(make_scraped_row(plain_name(i), std::nullopt));

  double prepared_s = 0, folding_s = 0;
  std::size_t prepared_hits = 0, folding_hits = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    prepared_hits = 0;
    for (const auto& m : local_masked) {
      const auto parts = masked_name_parts(m);
      for (const auto& r : rows) prepared_hits += name_matches_fuzzy(parts, r.folded);
    }
    const auto t1 = std::chrono::steady_clock::now();
    folding_hits = 0;
    for (const auto& m : local_masked) {
      for (const auto& r : rows) folding_hits += name_matches_fuzzy(masked_name_parts(m), r.name);
    }
    const auto t2 = std::chrono::steady_clock::now();
    prepared_s += std::chrono::duration<double>(t1 - t0).count();
    folding_s += std::chrono::duration<double>(t2 - t1).count();
    benchmark::DoNotOptimize(prepared_hits);
    benchmark::DoNotOptimize(folding_hits);
  }
  if (prepared_hits != folding_hits || prepared_hits == 0) return state.SkipWithError("the two ways disagree");
  state.counters["prepared_s"] = prepared_s / static_cast<double>(state.iterations());
  state.counters["folding_s"] = folding_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = prepared_s / folding_s;
  state.counters["matches"] = static_cast<double>(prepared_hits);
}
BENCHMARK(BM_masked_name_matching)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
