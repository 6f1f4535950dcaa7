// A command forwarded to the hub whose answer is 1 MiB of JSON: client_api_call through the
// dispatcher, the runtime and the client-mode runtime, against a direct libcurl POST of the same
// route on the same loopback server. Then, in turns, client_api_call against the same POST
// forwarded by nginx (proxy_pass with upstream keep-alive, from a scratch configuration on another
// loopback port, stopped by its PID): the forward is held to 1.3x what a real proxy costs. The hub
// answers as the program's own does: compressed (http::encode_answer) when the request accepts a
// coding. Last, what that compression costs or saves a call between hub and copy: the exchange
// with and without the codings accepted, each answer checked as the copy checks it, on loopback and
// on a loopback limited to 100 Mbit/s and 1 Gbit/s (a token bucket on the loopback of a network
// namespace of its own, as this program run again under unshare).
#include "client_runtime/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "core/app.hpp"
#include "fakes/http_server.hpp"
#include "http/compression.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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
  std::atomic<std::size_t> last_sent{0};  // the body's bytes as the last answer sent them
  Hub() {
    server.on("POST", "/api/list_daily", [this](const fakes::FakeRequest& r) {
      // As the program's own hub answers: the coding the request accepts, made for each answer.
      http::Request req;
      if (auto it = r.headers.find("accept-encoding"); it != r.headers.end()) {
        req.headers.emplace_back("accept-encoding", it->second);
      }
      http::Response resp = http::Response::json(200, body);
      http::encode_answer(req, resp);
      last_sent = resp.body.size();
      fakes::FakeResponse out = fakes::FakeResponse::json(std::move(resp.body));
      for (auto& [name, value] : resp.headers) {
        if (!http::iequals(name, "content-type")) out.headers.emplace_back(name, value);
      }
      return out;
    });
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

// One keep-alive libcurl client POSTing the route at a base address, as the client copy would;
// with `codings`, accepting every coding libcurl decodes (and decoding the answer).
class Poster {
 public:
  explicit Poster(const std::string& base, bool codings = false)
      : h_(curl_easy_init()), url_(base + "/api/list_daily") {
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "x-quorel-client: 1.5.0");
    headers_ = curl_slist_append(headers_, "Cookie: quorel_session=bench");
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &received_);
    if (codings) curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, "");
  }
  ~Poster() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;
  bool post() {
    received_.clear();
    return curl_easy_perform(h_) == CURLE_OK && received_.size() == hub().body.size();
  }
  // The POST, its answer then checked as the copy checks a forwarded one (and compared with what
  // the hub holds, outside the timed calls).
  bool post_and_check(bool compare = false) {
    received_.clear();
    received_.reserve(hub().body.size());
    auto* sink_fn = +[](char* data, std::size_t size, std::size_t n, void* user) {
      static_cast<std::string*>(user)->append(data, size * n);
      return size * n;
    };
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, sink_fn);
    const bool ok = curl_easy_perform(h_) == CURLE_OK && received_.size() == hub().body.size() &&
                    (!compare || received_ == hub().body) && client_runtime::is_one_json_value(received_);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &sink);
    return ok;
  }

 private:
  CURL* h_;
  std::string url_;
  curl_slist* headers_ = nullptr;
  std::string received_;
};

void BM_DirectCurlPost(benchmark::State& state) {
  Poster poster(hub().server.base_url());
  for (auto _ : state) {
    if (!poster.post()) state.SkipWithError("direct POST failed");
  }
}

// A client copy's hub client pointed at the hub, its data in `dir`, signed in.
std::expected<std::shared_ptr<client_runtime::HubClient>, std::string> hub_client(const std::filesystem::path& dir) {
  client_runtime::ClientConfig config;
  config.mode = "client";
  config.hub_url = hub().server.base_url();
  auto made = client_runtime::new_hub_client(dir, config, config::Key32{});
  if (made) (*made)->set_session_token("bench");
  return made;
}

// A client copy of the program pointed at the hub: client_api_call through the dispatcher.
class ClientCopy {
 public:
  ClientCopy() : rt_(2), app_state_(std::make_shared<core::AppState>()) {
    auto made = hub_client(std::filesystem::temp_directory_path() / "quorel-bench-hub-forward");
    if (!made) {
      error_ = made.error();
      return;
    }
    app_state_->client_runtime->set(*made);
  }
  ~ClientCopy() { rt_.shutdown(); }
  ClientCopy(const ClientCopy&) = delete;
  ClientCopy& operator=(const ClientCopy&) = delete;
  const std::string& error() const { return error_; }
  bool call() {
    core::AppHandle app{app_state_, nullptr, rt_.executor(), runtime::system_clock()};
    const nlohmann::json args{{"command", "list_daily"}, {"args", nlohmann::json::object()}};
    std::promise<commands::CommandReply> done;
    auto answer = done.get_future();
    commands::invoke_command(app, commands::Invocation("client_api_call", args.dump(),
                                                       [&done](commands::CommandReply r) { done.set_value(std::move(r)); }));
    auto reply = answer.get();
    return reply && reply->size() == hub().body.size();
  }

 private:
  runtime::Runtime rt_;
  std::shared_ptr<core::AppState> app_state_;
  std::string error_;
};

void BM_ClientApiCall(benchmark::State& state) {
  ClientCopy copy;
  if (!copy.error().empty()) {
    state.SkipWithError(copy.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (!copy.call()) state.SkipWithError("client_api_call failed");
  }
}

// nginx forwarding to the hub, from a scratch folder; stopped with the object.
class Nginx {
 public:
  static std::optional<std::string> program() {
    if (const char* named = std::getenv("WEB_BENCH_NGINX")) return std::string(named);
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
      if (::access(p, X_OK) == 0) return std::string(p);
    return std::nullopt;
  }
  Nginx(const std::string& nginx, const std::string& upstream, int port) : port_(port) {
    char tmpl[] = "/tmp/quorel-bench-nginx-XXXXXX";
    dir_ = ::mkdtemp(tmpl) ? std::string(tmpl) : std::string();
    if (dir_.empty()) return;
    std::filesystem::create_directories(dir_ + "/tmp");
    std::ofstream conf(dir_ + "/nginx.conf");
    if (::geteuid() == 0) conf << "user root root;\n";
    conf << "worker_processes 1;\ndaemon off;\npid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << dir_ << "/tmp/body;\n  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
         << "  upstream hub { server " << upstream << "; keepalive 8; }\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n"
         << "    location / { proxy_pass http://hub; proxy_http_version 1.1; proxy_set_header Connection \"\";\n"
         << "      proxy_buffers 64 32k; }\n  }\n}\n";
    conf.close();
    std::string prefix = dir_, conf_path = dir_ + "/nginx.conf", log = dir_ + "/error.log";
    std::vector<char*> argv{const_cast<char*>(nginx.c_str()), const_cast<char*>("-p"), prefix.data(),
                            const_cast<char*>("-c"), conf_path.data(), const_cast<char*>("-e"), log.data(), nullptr};
    if (::posix_spawn(&pid_, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  bool running() const { return pid_ > 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
  std::string dir_;
};

// A port that was free a moment ago on 127.0.0.1.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// client_api_call against the POST through nginx, in turns: each round times a few calls of each.
int compare_with_nginx() {
  auto nginx_program = Nginx::program();
  if (!nginx_program) {
    std::printf("hub_forward against nginx: no nginx program found (WEB_BENCH_NGINX names one)\n");
    return 1;
  }
  const std::string upstream = hub().server.base_url().substr(std::string("http://").size());
  Nginx nginx(*nginx_program, upstream, free_port());
  Poster proxied(nginx.base_url());
  bool up = false;
  for (int i = 0; i < 100 && nginx.running() && !up; ++i) {
    up = proxied.post();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!up) {
    std::printf("hub_forward against nginx: nginx did not forward the route\n");
    return 1;
  }
  ClientCopy copy;
  if (!copy.error().empty()) {
    std::printf("hub_forward against nginx: %s\n", copy.error().c_str());
    return 1;
  }
  constexpr int kRounds = 15, kCalls = 10;
  std::vector<double> ours, theirs;
  using clock = std::chrono::steady_clock;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = clock::now();
    for (int i = 0; i < kCalls; ++i)
      if (!copy.call()) return std::printf("client_api_call failed\n"), 1;
    auto t1 = clock::now();
    for (int i = 0; i < kCalls; ++i)
      if (!proxied.post()) return std::printf("the POST through nginx failed\n"), 1;
    auto t2 = clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / kCalls);
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count() / kCalls);
  }
  const double a = median(ours), b = median(theirs), ratio = a / b;
  std::printf("hub_forward against nginx: client_api_call %.2f ms, POST through nginx %.2f ms (medians of %d rounds)\n", a,
              b, kRounds);
  constexpr double kGoal = 1.3;
  std::printf("hub_forward against nginx proxy_pass: ratio %.2fx goal %.2fx %s\n", ratio, kGoal,
              ratio <= kGoal ? "met" : "NOT met");
  return ratio <= kGoal ? 0 : 2;
}

// The exchange with the hub, the answer checked as the copy checks it, with and without the
// codings accepted, in turns: each one's median, and the body's bytes as the hub sent them.
void compare_codings(const char* link) {
  Poster plain(hub().server.base_url()), coded(hub().server.base_url(), true);
  if (!plain.post_and_check(true) || !coded.post_and_check(true)) {
    std::printf("codings %s: the exchange failed\n", link);
    return;
  }
  constexpr int kRounds = 9, kCalls = 4;
  std::vector<double> plain_ms, coded_ms;
  std::size_t plain_bytes = 0, coded_bytes = 0;
  using clock = std::chrono::steady_clock;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = clock::now();
    for (int i = 0; i < kCalls; ++i) plain.post_and_check();
    plain_bytes = hub().last_sent;
    auto t1 = clock::now();
    for (int i = 0; i < kCalls; ++i) coded.post_and_check();
    coded_bytes = hub().last_sent;
    auto t2 = clock::now();
    plain_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / kCalls);
    coded_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count() / kCalls);
  }
  const double p = median(plain_ms), c = median(coded_ms);
  std::printf("codings %s: plain %.2f ms (%zu bytes sent), compressed %.2f ms (%zu bytes sent): compression %s %.2f ms a call\n",
              link, p, plain_bytes, c, coded_bytes, c > p ? "costs" : "saves", c > p ? c - p : p - c);
}

int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside a network namespace of its own: the loopback limited to `rate` (tc's token bucket; the
// MTU of an Ethernet), then the codings compared over it.
int link_child(const std::string& rate) {
  const std::string burst = rate == "1gbit" ? "1mb" : "64kb";
  if (run_program({"ip", "link", "set", "lo", "up"}) != 0 || run_program({"ip", "link", "set", "lo", "mtu", "1500"}) != 0 ||
      run_program({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate, "burst", burst, "limit", "8mb"}) != 0) {
    std::printf("codings at %s: the loopback could not be limited\n", rate.c_str());
    return 1;
  }
  compare_codings(("at " + rate).c_str());
  return 0;
}

// This program again, in a network namespace of its own (as root, or in a user namespace that
// maps this user to root there).
void compare_codings_on_slower_links(const char* self) {
  for (const char* rate : {"100mbit", "1gbit"}) {
    const bool root = ::geteuid() == 0;
    std::vector<std::string> args{"unshare", "--net"};
    if (!root) args.push_back("--map-root-user");
    args.insert(args.end(), {"--", self, "--link", rate});
    std::fflush(stdout);
    if (run_program(args) != 0) std::printf("codings at %s: not measured (no network namespace could be made)\n", rate);
  }
}

// The parts of the forwarded call: the exchange through the runtime's HTTP client alone, and the
// check that the answer is one JSON value.
void BM_HubApiCallOnly(benchmark::State& state) {
  auto made = hub_client(std::filesystem::temp_directory_path());
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = client_runtime::hub_api_call(**made, "list_daily", nlohmann::json::object());
    if (!r || r->body.size() != hub().body.size()) state.SkipWithError("hub_api_call failed");
  }
}

// The exchange with the check of the answer as it arrives, on the calling thread.
void BM_HubCommandText(benchmark::State& state) {
  auto made = hub_client(std::filesystem::temp_directory_path());
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = client_runtime::hub_command_text(**made, "list_daily", nlohmann::json::object());
    if (!r || r->size() != hub().body.size()) state.SkipWithError("hub_command_text failed");
  }
}

// The hand-offs of a forwarded call without its exchange: a coroutine spawned on the runtime (as
// the dispatcher spawns client_api_call) runs a job that does nothing on the blocking pool and
// answers the waiting thread: what BM_ClientApiCall spends beyond BM_HubCommandText on hand-offs.
void BM_ForwardHandOffs(benchmark::State& state) {
  runtime::Runtime rt(2);
  for (auto _ : state) {
    std::promise<int> done;
    auto answer = done.get_future();
    runtime::spawn(rt.executor(), [](std::promise<int>& d) -> runtime::awaitable<void> {
      auto job = [] { return 7; };
      d.set_value(co_await runtime::spawn_blocking(std::move(job)));
    }(done));
    if (answer.get() != 7) state.SkipWithError("no answer");
  }
  rt.shutdown();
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
BENCHMARK(BM_ForwardHandOffs)->Unit(benchmark::kMicrosecond)->UseRealTime();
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
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc == 3 && std::string(argv[1]) == "--link") return link_child(argv[2]);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto direct = reporter.seconds.find("BM_DirectCurlPost/min_time:2.000/real_time");
  auto forwarded = reporter.seconds.find("BM_ClientApiCall/min_time:2.000/real_time");
  if (direct != reporter.seconds.end() && forwarded != reporter.seconds.end() && direct->second > 0) {
    const double ratio = forwarded->second / direct->second;
    std::printf("hub_forward against a direct POST: %.2fx (client_api_call / direct POST)\n", ratio);
  } else {
    for (const auto& [name, s] : reporter.seconds) std::printf("  %s: %.3f ms\n", name.c_str(), s * 1e3);
  }
  const int status = compare_with_nginx();
  compare_codings("on loopback");
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) compare_codings_on_slower_links(self.c_str());
  benchmark::Shutdown();
  return status;
}
