// Fetching and decoding 100,000 activities from a loopback Zuv server, page by page through the
// `next` links, as the activity poller and the verification walk the list. The server renders
// each page once; what is timed is the client: HTTP over loopback, the strict decode and the walk.
#include "fakes/zuv_server.hpp"
#include "zuv/fetch.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <stdexcept>

namespace {

using namespace quorel;

constexpr std::size_t kActivities = 100000;

std::vector<db::Activity> activities() {
  std::vector<db::Activity> out;
  out.reserve(kActivities);
  for (std::size_t i = 0; i < kActivities; ++i) {
    db::Activity a;
    a.uuid = fmt::format("5b1d7c9e-2f4a-4c3b-8e6d-{:012}", i);
    a.individual_uuid = fmt::format("9a8b7c6d-1e2f-4a3b-9c4d-{:012}", i % 800);
    a.activity_type = i % 2 ? db::ActivityType::exit : db::ActivityType::entry;
    a.activity_time = fmt::format("2025-{:02}-{:02}T{:02}:{:02}:{:02}+03:00", 1 + i / 9000 % 12, 1 + i / 300 % 28,
                                  7 + i / 60 % 10, i % 60, i * 7 % 60);
    if (i % 50 == 0) a.manual_match_similarity_score = 0.87;
    a.roi_url = fmt::format("http://10.0.0.5:8000/media/roi/{}.jpg", i);
    a.created_at = a.updated_at = a.activity_time;
    out.push_back(std::move(a));
  }
  return out;
}

runtime::awaitable<std::size_t> walk(const zuv::ApiClient& client, std::uint32_t page_size) {
  std::size_t total = 0;
  auto page = co_await zuv::fetch_activities(client, 1, page_size, false);
  for (;;) {
    if (!page) throw std::runtime_error(zuv::to_string(page.error()));
    total += page->results.size();
    if (!page->next) break;
    page = co_await zuv::fetch_activity_page(client, zuv::next_page_path(*page->next));
  }
  co_return total;
}

std::size_t run_walk(const zuv::ApiClient& client, std::uint32_t page_size) {
  boost::asio::io_context ctx;
  std::size_t total = 0;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, walk(client, page_size), [&](std::exception_ptr e, std::size_t n) {
    error = e;
    total = n;
  });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return total;
}

void BM_zuv_fetch_activities(benchmark::State& state) {
  fakes::FakeZuvServer server;
  server.set_activities(activities());
  auto client = zuv::ApiClient::create(server.base_url());
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  client->set_credentials(server.username(), server.password());
  const auto page_size = static_cast<std::uint32_t>(state.range(0));
  if (run_walk(*client, page_size) != kActivities) {  // renders and caches every page
    state.SkipWithError("the walk did not reach every activity");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run_walk(*client, page_size));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kActivities));
}

}  // namespace

BENCHMARK(BM_zuv_fetch_activities)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
