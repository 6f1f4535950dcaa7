// Fan-out of the application event broadcast: one sender, 8 receivers draining on their own threads.
#include "runtime/sync.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using quorel::runtime::BroadcastReceiver;
using quorel::runtime::BroadcastSender;

static void BM_BroadcastFanOut8(benchmark::State& state) {
  constexpr int kReceivers = 8;
  const int batch = static_cast<int>(state.range(0));
  std::uint64_t lagged = 0;
  for (auto _ : state) {
    BroadcastSender<std::string> tx(256);
    std::vector<BroadcastReceiver<std::string>> rxs;
    for (int i = 0; i < kReceivers; ++i) rxs.push_back(tx.subscribe());
    std::atomic<std::uint64_t> lost{0};
    std::vector<std::thread> readers;
    for (auto& rx : rxs) {
      readers.emplace_back([&rx, &lost, batch] {
        int seen = 0;
        while (seen < batch) {
          auto v = rx.try_recv();
          if (v) {
            ++seen;
          } else if (v.error().kind == quorel::runtime::RecvError::Kind::lagged) {
            lost += v.error().missed;
            seen += static_cast<int>(v.error().missed);
          } else {
            std::this_thread::yield();
          }
        }
      });
    }
    for (int i = 0; i < batch; ++i) tx.send("{\"type\":\"status_tick\",\"data\":{}}");
    for (auto& t : readers) t.join();
    lagged += lost;
  }
  state.SetItemsProcessed(state.iterations() * batch * kReceivers);
  state.counters["lagged_per_iter"] = benchmark::Counter(static_cast<double>(lagged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BroadcastFanOut8)->Arg(1000)->Arg(10000)->UseRealTime();

static void BM_BroadcastSendNoReceiver(benchmark::State& state) {
  BroadcastSender<std::string> tx(256);
  for (auto _ : state) benchmark::DoNotOptimize(tx.send("x"));
}
BENCHMARK(BM_BroadcastSendNoReceiver);
