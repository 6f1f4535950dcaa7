// The codings of the servers' answers, by the figures that choose their levels: the people list
// of 10,000 people as the web route answers it is built from the database, then compressed at
// each gzip level and Brotli quality; each compression's time is printed beside the build of the
// same answer in the same run, with the bytes it sends and the time until a client on a
// 100 Mbit/s network has the answer (the compression plus the transfer). Two data sets: the rows
// bench_people_list makes (counted uuids and identity numbers), and rows with random uuids and
// identity numbers as a real site has them. The served levels are marked; the run fails when one
// of them takes more than a tenth longer to reach the client than the best level of its coding,
// or sends more than 250 KiB of the counted rows. Then the stored forms of the web build's main
// script against a third of its plain size.
#include "http/compression.hpp"
#include "median.hpp"
#include "people/person.hpp"
#include "scratch_db.hpp"
#include "util/file_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace quorel;

namespace {

constexpr int kPeople = 10'000;
constexpr int kRuns = 9;
constexpr std::size_t kGoalSentBytes = 250 * 1024;
constexpr double kNetworkBytesPerUs = 100e6 / 8 / 1e6;  // 100 Mbit/s
// A served level may reach the client at most this much later than its coding's best level.
constexpr double kGoalSlack = 1.10;

constexpr const char* kFirst[] = {"Ayşe", "Mehmet", "Fatma", "Mustafa", "Emine", "Ahmet", "Hatice", "Ali",
                                  "Zeynep", "Hüseyin", "Elif", "Hasan", "Meryem", "İbrahim", "Şule", "Murat",
                                  "Özlem", "Ömer", "Gül", "Yusuf", "Esra", "Kerem", "Derya", "Çağrı"};
constexpr const char* kLast[] = {"Yılmaz", "Kaya", "Demir", "Şahin", "Çelik", "Yıldız", "Yıldırım", "Öztürk",
                                 "Aydın", "Özdemir", "Arslan", "Doğan", "Kılıç", "Aslan", "Çetin", "Kara",
                                 "Koç", "Kurt", "Özkan", "Şimşek", "Polat", "Korkmaz", "Güneş", "Erdoğan"};

std::string masked(std::string_view name) {
  // The first letter of each word, each further letter a star, as the camera server masks names.
  std::string out;
  bool start = true;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    if (c == ' ') {
      out += ' ';
      start = true;
    } else {
      out += start ? std::string(name.substr(i, len)) : std::string("*");
      start = false;
    }
    i += len;
  }
  return out;
}

// random: uuids and identity numbers drawn at random, names from two lists, as a real site's are;
// sequential: the rows bench_people_list makes (counted uuids and numbers, one name), which
// compress far better.
std::string fill(bench::ScratchDb& d, bool random) {
  std::mt19937_64 rng(80);
  auto conn = d.pool->acquire();
  if (!conn) return conn.error();
  if (auto r = (*conn)->execute_batch("BEGIN"); !r) return r.error();
  for (int i = 0; i < kPeople; ++i) {
    const std::uint64_t a = rng(), b = rng();
    const std::string uuid =
        random ? fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                             0x8000 | ((b >> 48) & 0x3fff), b & 0xffffffffffffULL)
               : fmt::format("{:08x}-4a1b-4c2d-8e3f-{:012x}", i, i);
    const std::string name = random ? fmt::format("{} {}", kFirst[rng() % std::size(kFirst)],
                                                  kLast[rng() % std::size(kLast)])
                                    : fmt::format("Öznur Şahin {}", i);
    const std::string identity = random ? fmt::format("{:011}", 10000000000ULL + rng() % 89999999999ULL)
                                        : fmt::format("{:011}", 10000000000LL + i);
    const bool local = i % 5 == 0;
    auto r = (*conn)->execute(
        "INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number, identity_number_plain, "
        "individual_type, source, visible_weekdays, show_in_planning, sort_order, service_id, service_note, "
        "return_service_mode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        local ? "local:" + uuid : uuid, masked(name), name,
        identity.substr(0, 1) + "*********" + identity.substr(10), identity, 1 + (i % 9 == 0),
        std::string(local ? "local" : "zuv"), 127 - static_cast<int>(rng() % 3), i % 11 != 0,
        i % 9 == 0 ? std::optional<std::int64_t>(i / 9) : std::nullopt,
        i % 4 == 0 ? std::optional<std::int64_t>(1 + i % 6) : std::nullopt,
        i % 4 == 0 ? std::optional<std::string>("kapının önünde") : std::nullopt, std::string("same"));
    if (!r) return r.error();
  }
  if (auto r = (*conn)->execute_batch("COMMIT"); !r) return r.error();
  return {};
}

struct Level {
  http::Coding coding;
  int level;
};

// One data set's table; false when a served level misses its goal there.
bool measure(bool random, bool size_goal) {
  bench::ScratchDb d;
  if (d.error.empty()) d.error = fill(d, random);
  if (!d.error.empty()) {
    std::fprintf(stderr, "bench_http_compress: %s\n", d.error.c_str());
    return false;
  }
  std::string answer;
  const double build_us = bench::median_us(kRuns, [&] {
    auto text = people::list_individuals_json(*d.pool);
    if (!text) return false;
    answer = std::move(*text);
    return true;
  });
  if (build_us < 0) {
    std::fprintf(stderr, "bench_http_compress: the people list failed\n");
    return false;
  }
  std::printf("people list of %d people, %s: %zu bytes, built in %.1f ms (median of %d)\n", kPeople,
              random ? "random uuids and identity numbers" : "sequential (as bench_people_list)", answer.size(),
              build_us / 1000, kRuns);
  std::printf("%-10s %5s %10s %9s %9s %12s %s\n", "coding", "level", "sent KiB", "ms", "x build", "client ms",
              "");
  std::vector<Level> levels;
  for (int l : {1, 2, 3, 4, 5, 6, 9}) levels.push_back({http::Coding::gzip, l});
  for (int q : {0, 1, 2, 3, 4, 5, 6}) levels.push_back({http::Coding::br, q});
  bool ok = true;
  struct Row {
    Level level;
    std::size_t sent;
    double client_us;
  };
  std::vector<Row> rows;
  for (const Level& l : levels) {
    std::size_t sent = 0;
    const double us = bench::median_us(kRuns, [&] {
      sent = http::compress(l.coding, answer, l.level).size();
      return sent > 0;
    });
    const double client_us = us + static_cast<double>(sent) / kNetworkBytesPerUs;
    rows.push_back({l, sent, client_us});
    const bool served = l.level == (l.coding == http::Coding::gzip ? http::kGzipLevel : http::kBrotliQuality);
    std::printf("%-10s %5d %10.1f %9.2f %8.2fx %12.1f %s\n", std::string(http::coding_name(l.coding)).c_str(),
                l.level, static_cast<double>(sent) / 1024, us / 1000, us / build_us, client_us / 1000,
                served ? "<- served" : "");
  }
  std::printf("%-10s %5s %10.1f %9s %9s %12.1f\n", "identity", "", static_cast<double>(answer.size()) / 1024, "", "",
              static_cast<double>(answer.size()) / kNetworkBytesPerUs / 1000);
  for (http::Coding coding : {http::Coding::gzip, http::Coding::br}) {
    const int served = coding == http::Coding::gzip ? http::kGzipLevel : http::kBrotliQuality;
    double best = 1e18, mine = 1e18;
    std::size_t mine_sent = 0;
    for (const Row& r : rows) {
      if (r.level.coding != coding) continue;
      best = std::min(best, r.client_us);
      if (r.level.level == served) {
        mine = r.client_us;
        mine_sent = r.sent;
      }
    }
    const std::string name(http::coding_name(coding));
    std::printf("-- %s level %d: %.1f ms to the client against the best level's %.1f ms (%.2fx, goal at most "
                "%.2fx)%s\n",
                name.c_str(), served, mine / 1000, best / 1000, mine / best, kGoalSlack,
                size_goal ? fmt::format("; {:.1f} KiB sent, goal at most {} KiB", static_cast<double>(mine_sent) / 1024,
                                        kGoalSentBytes / 1024).c_str()
                          : "");
    if (mine > best * kGoalSlack || (size_goal && mine_sent > kGoalSentBytes)) {
      std::printf("!! the served %s level misses its goal\n", name.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main() {
  bool failed = !measure(false, true);
  failed = !measure(true, false) || failed;

  // The web build's main script: the largest script under assets/.
  const util::TreeEntry* main_script = nullptr;
  for (const auto& dir : util::web_shell_bundle().root) {
    if (dir.kind != util::TreeEntry::Kind::directory || dir.path != "assets") continue;
    for (const auto& f : dir.entries) {
      if (f.kind == util::TreeEntry::Kind::file && f.path.ends_with(".js") &&
          (!main_script || f.contents.size() > main_script->contents.size())) {
        main_script = &f;
      }
    }
  }
  if (!main_script) {
    std::printf("!! the web build has no script\n");
    return 1;
  }
  const double plain = static_cast<double>(main_script->contents.size());
  std::printf("web main script %.*s: %zu bytes; stored br %zu (%.3f), gzip %zu (%.3f); goal at most 0.333\n",
              static_cast<int>(main_script->path.size()), main_script->path.data(), main_script->contents.size(),
              main_script->br.size(), static_cast<double>(main_script->br.size()) / plain, main_script->gzip.size(),
              static_cast<double>(main_script->gzip.size()) / plain);
  if (main_script->br.empty() || main_script->gzip.empty() || static_cast<double>(main_script->br.size()) > plain / 3 ||
      static_cast<double>(main_script->gzip.size()) > plain / 3) {
    std::printf("!! a stored form of the main script misses its goal\n");
    failed = true;
  }
  return failed ? 1 : 0;
}
