// The desktop asset set as the main window reads it: every file of the embedded build resolved
// through resolve_asset_path (path decoding, the index lookup, a fresh decompression, the policy
// of pages) against plain BrotliDecoderDecompress of the same bodies, in the same run. The
// resolution may cost at most 1.3 times the bare decompression; the ratio is printed and a
// larger one fails.
#include "desktop/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace quorel::desktop;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::size_t sink = 0;

double seconds_for(int rounds, auto&& body) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const AssetSet& set = embedded_asset_set();
  std::vector<std::string> paths;
  std::size_t bytes = 0;
  for (const auto& e : set.entries) {
    paths.emplace_back(e.key);
    bytes += e.size;
  }

  auto resolve_all = [&] {
    for (const auto& p : paths) {
      auto r = resolve_asset_path(set, p);
      sink = sink + (r ? r->body.size() : 0);
    }
  };
  auto decompress_all = [&] {
    for (const auto& e : set.entries) {
      std::string out(e.size, '\0');
      std::size_t size = out.size();
      BrotliDecoderDecompress(e.body.size(), reinterpret_cast<const std::uint8_t*>(e.body.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
      sink = sink + size;
    }
  };

  // Interleaved trials, the best of each kept: the machine's other load touches both alike.
  constexpr int kRounds = 40, kTrials = 15;
  resolve_all();
  decompress_all();
  double best_resolve = 1e9, best_decompress = 1e9;
  for (int t = 0; t < kTrials; ++t) {
    best_decompress = std::min(best_decompress, seconds_for(kRounds, decompress_all));
    best_resolve = std::min(best_resolve, seconds_for(kRounds, resolve_all));
  }
  double ratio = best_resolve / best_decompress;
  std::printf("ui_assets: %zu files, %zu bytes uncompressed\n", paths.size(), bytes);
  std::printf("resolve_asset_path: %.3f ms a pass; BrotliDecoderDecompress: %.3f ms a pass\n",
              best_resolve * 1000 / kRounds, best_decompress * 1000 / kRounds);
  std::printf("ratio %.3f (limit 1.3)\n", ratio);
  return ratio < 1.3 ? 0 : 1;
}
