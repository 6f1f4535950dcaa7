// A command forwarded to the hub whose answer is 1 MiB of JSON: client_api_call through the
// dispatcher, the runtime and the client-mode runtime, against a direct libcurl POST of the same
// route on the same loopback server. Prints the ratio of the two at the end.
#include "client_runtime/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "core/app.hpp"
#include "fakes/http_server.hpp"
#include "runtime/runtime.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <string>

namespace {

using namespace quorel;

std::string megabyte_of_json() {
  std::string body = "[";
  for (int i = 0; body.size() < 1024 * 1024; ++i) {
    if (i) body += ',';
    body += R"({"id":)" + std::to_string(i) + R"(,"full_name":"Ayşe Yılmaz )" + std::to_string(i) +
            R"(","individual_type":1,"first_entry":"2026-01-05T08:01:02+03:00","last_exit":null,"session_count":3})";
  }
  return body + "]";
}

struct Hub {
  fakes::FakeHttpServer server;
  std::string body = megabyte_of_json();
  Hub() {
    server.on("POST", "/api/list_daily", [this](const fakes::FakeRequest&) { return fakes::FakeResponse::json(body); });
  }
};

Hub& hub() {
  static Hub h;
  return h;
}

std::size_t sink(char*, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->resize(static_cast<std::string*>(user)->size() + size * n);
  return size * n;
}

void BM_DirectCurlPost(benchmark::State& state) {
  CURL* h = curl_easy_init();
  std::string url = hub().server.base_url() + "/api/list_daily";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "x-quorel-client: 1.5.0");
  headers = curl_slist_append(headers, "Cookie: quorel_session=bench");
  std::string received;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &sink);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  for (auto _ : state) {
    received.clear();
    if (curl_easy_perform(h) != CURLE_OK || received.size() != hub().body.size()) state.SkipWithError("direct POST failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

void BM_ClientApiCall(benchmark::State& state) {
  runtime::Runtime rt(2);
  auto app_state = std::make_shared<core::AppState>();
  core::AppHandle app{app_state, nullptr, rt.executor(), runtime::system_clock()};
  client_runtime::ClientConfig config;
  config.mode = "client";
  config.hub_url = hub().server.base_url();
  auto dir = std::filesystem::temp_directory_path() / "quorel-bench-hub-forward";
  auto made = client_runtime::new_hub_client(dir, config, config::Key32{});
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  (*made)->set_session_token("bench");
  app_state->client_runtime->set(*made);
  const nlohmann::json args{{"command", "list_daily"}, {"args", nlohmann::json::object()}};
  for (auto _ : state) {
    std::promise<commands::CommandReply> done;
    auto answer = done.get_future();
    commands::invoke_command(app, commands::Invocation("client_api_call", args,
                                                       [&done](commands::CommandReply r) { done.set_value(std::move(r)); }));
    auto reply = answer.get();
    if (!reply || reply->size() != hub().body.size()) state.SkipWithError("client_api_call failed");
  }
  rt.shutdown();
}

// The parts of the forwarded call: the exchange through the runtime's HTTP client alone, and the
// check that the answer is one JSON value.
void BM_HubApiCallOnly(benchmark::State& state) {
  client_runtime::ClientConfig config;
  config.mode = "client";
  config.hub_url = hub().server.base_url();
  auto made = client_runtime::new_hub_client(std::filesystem::temp_directory_path(), config, config::Key32{});
  (*made)->set_session_token("bench");
  for (auto _ : state) {
    auto r = client_runtime::hub_api_call(**made, "list_daily", nlohmann::json::object());
    if (!r || r->body.size() != hub().body.size()) state.SkipWithError("hub_api_call failed");
  }
}

// The exchange with the check of the answer as it arrives, on the calling thread.
void BM_HubCommandText(benchmark::State& state) {
  client_runtime::ClientConfig config;
  config.mode = "client";
  config.hub_url = hub().server.base_url();
  auto made = client_runtime::new_hub_client(std::filesystem::temp_directory_path(), config, config::Key32{});
  (*made)->set_session_token("bench");
  for (auto _ : state) {
    auto r = client_runtime::hub_command_text(**made, "list_daily", nlohmann::json::object());
    if (!r || r->size() != hub().body.size()) state.SkipWithError("hub_command_text failed");
  }
}

void BM_CheckAnswer(benchmark::State& state) {
  for (auto _ : state) {
    bool ok = client_runtime::is_one_json_value(hub().body);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("not JSON");
  }
}

BENCHMARK(BM_HubApiCallOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HubCommandText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectCurlPost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ClientApiCall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.iterations > 0 && !r.error_occurred) {
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto direct = reporter.seconds.find("BM_DirectCurlPost/min_time:2.000/real_time");
  auto forwarded = reporter.seconds.find("BM_ClientApiCall/min_time:2.000/real_time");
  if (direct != reporter.seconds.end() && forwarded != reporter.seconds.end() && direct->second > 0) {
    const double ratio = forwarded->second / direct->second;
    std::printf("hub_forward ratio: %.2fx (client_api_call / direct POST; limit 1.50x) %s\n", ratio,
                ratio < 1.5 ? "ok" : "TOO SLOW");
  } else {
    for (const auto& [name, s] : reporter.seconds) std::printf("  %s: %.3f ms\n", name.c_str(), s * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
