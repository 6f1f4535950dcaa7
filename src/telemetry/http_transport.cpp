// Delivery of crash reports to the ingest service over libcurl, on a thread of its own.
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "telemetry/crash_reporter.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace quorel::telemetry {

namespace {

constexpr std::size_t kMaxQueued = 30;

std::size_t discard_body(char*, std::size_t size, std::size_t n, void*) { return size * n; }

class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(Dsn dsn) : dsn_(std::move(dsn)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    thread_ = std::thread([this] { loop(); });
  }
  ~HttpTransport() override {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void send(Event event) override {
    {
      std::lock_guard lk(mu_);
      if (stopping_ || queue_.size() >= kMaxQueued) return;
      queue_.push_back(std::move(event));
    }
    cv_.notify_all();
  }

  bool flush(std::chrono::milliseconds timeout) override {
    std::unique_lock lk(mu_);
    return idle_.wait_for(lk, timeout, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping with nothing left
      Event e = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lk.unlock();
      deliver(e);
      lk.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
      if (stopping_) {
        queue_.clear();
        idle_.notify_all();
        return;
      }
    }
  }

  void deliver(const Event& e) {
    const std::string target = log::target("telemetry");
    auto body = envelope_body(e, std::chrono::system_clock::now());
    CURL* curl = curl_easy_init();
    if (!curl) return;
    auto auth = fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_client=quorel/{}, sentry_key={}",
                            QUOREL_VERSION, dsn_.public_key);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, auth.c_str());
    auto url = dsn_.envelope_url();
    net::open_sockets_closed_on_exec(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // parse_dsn admits plain http only for loopback addresses under test; the product speaks https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, dsn_.scheme == "https" ? "https" : "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    auto rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
      log::warn(target, "crash report not delivered", {{"error", curl_easy_strerror(rc)}});
    } else if (status < 200 || status >= 300) {
      log::warn(target, "crash report refused", {{"status", std::to_string(status)}});
    }
  }

  Dsn dsn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<Event> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Transport> make_http_transport(Dsn dsn) { return std::make_shared<HttpTransport>(std::move(dsn)); }

}  // namespace quorel::telemetry
