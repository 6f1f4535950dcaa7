// One sign-in's password check: PBKDF2-HMAC-SHA256 at the work factor of new hashes, and at the
// 1,000 rounds of hashes stored by older copies, for comparison.
#include "accounts/users.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

void verify_at(benchmark::State& state, std::uint32_t rounds) {
  auto hash = quorel::accounts::hash_password_with_rounds("Gizli şifre 2026", rounds);
  if (!hash) {
    state.SkipWithError("hashing failed");
    return;
  }
  for (auto _ : state) {
    auto ok = quorel::accounts::verify_password("Gizli şifre 2026", *hash);
    benchmark::DoNotOptimize(ok);
    if (!ok || !*ok) state.SkipWithError("verification failed");
  }
}

void BM_VerifyCurrentWorkFactor(benchmark::State& state) { verify_at(state, quorel::accounts::kPasswordRounds); }
void BM_VerifyLegacyWorkFactor(benchmark::State& state) { verify_at(state, 1000); }

}  // namespace

BENCHMARK(BM_VerifyCurrentWorkFactor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyLegacyWorkFactor)->Unit(benchmark::kMicrosecond)->UseRealTime();
