// 5,000 person-link decisions, each naming a live local person, saved by save_person_links (one
// BEGIN IMMEDIATE, the live-person check and the upsert per decision), against inserting the same
// 5,000 rows with one prepared statement in one transaction, in the same run on the same file;
// prints the ratio and whether it meets its limit (2x).
#include "db/pool.hpp"
#include "plan_import/person_links.hpp"
#include "median.hpp"
#include "scratch_db.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace quorel;

constexpr int kDecisions = 5000;
constexpr int kRuns = 9;

std::string person_uuid(int i) { return "person-" + std::to_string(i); }

db::Result<void> fill_people(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  auto st = c.prepare("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?2, ?3)");
  if (!st) return std::unexpected(st.error());
  for (int i = 0; i < kDecisions; ++i) {
    st->reset();
    if (auto b = st->bind_all(person_uuid(i), "Kişi " + std::to_string(i), i % 2 ? 2 : 1); !b)
      return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
  }
  st->reset();
  return tx->commit();
}

bool plain_insert(db::Pool& pool, const std::vector<plan_import::PersonLinkDecision>& decisions) {
  auto c = pool.acquire();
  if (!c) return false;
  auto tx = db::Transaction::immediate(**c);
  if (!tx) return false;
  auto st = (*c)->prepare(
      "INSERT INTO external_person_links (provider, external_kind, external_id, zuv_uuid, ignored, decided_at) "
      "VALUES (?, ?, ?, ?, ?, datetime('now'))");
  if (!st) return false;
  for (const auto& d : decisions) {
    st->reset();
    if (!st->bind_all(std::string_view("lila"), d.kind, d.external_id, d.zuv_uuid, d.ignored)) return false;
    if (!st->run()) return false;
  }
  st->reset();
  return tx->commit().has_value();
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill_people)) return 1;
  db::Pool& pool = *scratch.pool;
  std::vector<plan_import::PersonLinkDecision> decisions;
  decisions.reserve(kDecisions);
  for (int i = 0; i < kDecisions; ++i)
    decisions.push_back({i % 2 ? "educator" : "student", "ext-" + std::to_string(i), person_uuid(i), i % 7 == 0});

  auto clear = [&] { (void)pool.execute("DELETE FROM external_person_links"); };
  auto count = [&] {
    auto c = pool.acquire();
    if (!c) return std::int64_t{-1};
    auto n = (*c)->query_value<std::int64_t>("SELECT COUNT(*) FROM external_person_links");
    return n && *n ? **n : std::int64_t{-1};
  };
  std::int64_t saved_rows = -1, plain_rows = -1;
  // The two ways alternate run by run, so the machine's load falls on both alike.
  std::vector<double> ours, base;
  for (int i = 0; i < kRuns; ++i) {
    ours.push_back(bench::median_us(1, [&] {
      if (!plan_import::save_person_links(pool, "lila", decisions)) return false;
      saved_rows = count();
      return true;
    }, clear));
    base.push_back(bench::median_us(1, [&] {
      if (!plain_insert(pool, decisions)) return false;
      plain_rows = count();
      return true;
    }, clear));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(base.begin(), base.end());
  const double ours_us = ours[ours.size() / 2], base_us = base[base.size() / 2];
  if (ours_us < 0 || base_us <= 0 || saved_rows != kDecisions || plain_rows != kDecisions) {
    std::fprintf(stderr, "a run failed (rows saved %lld, inserted %lld)\n", static_cast<long long>(saved_rows),
                 static_cast<long long>(plain_rows));
    return 1;
  }
  const double ratio = ours_us / base_us;
  std::printf("plain prepared insert        %9.0f us\n", base_us);
  std::printf("save_person_links            %9.0f us  %.2fx (limit 2x) %s\n", ours_us, ratio,
              ratio < 2 ? "met" : "NOT met");
  return ratio < 2 ? 0 : 2;
}
