#include "fakes/events_hub.hpp"

#include "http/message.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>

namespace quorel::fakes {

struct FakeEventsHub::Impl {
  runtime::Runtime rt{2};
  std::optional<http::Listener> listener;
  mutable std::mutex mu;
  std::deque<Plan> plans;
  std::vector<std::string> cookies;
  std::vector<http::WebSocket> open;
  std::size_t accepted = 0;
  bool stopped = false;

  std::optional<Plan> next_plan(const http::Request& req) {
    std::lock_guard lk(mu);
    cookies.emplace_back(req.header("cookie").value_or(""));
    if (plans.empty()) return std::nullopt;
    auto p = std::move(plans.front());
    plans.pop_front();
    return p;
  }
};

namespace {

boost::asio::awaitable<void> serve_events_hub(http::Listener listener, std::shared_ptr<const http::Router> router) {
  auto serving = listener.serve(std::move(router));
  co_await std::move(serving);
}

// Holds the hub weakly: the hub owns the runtime that runs this.
boost::asio::awaitable<void> run_socket(std::weak_ptr<FakeEventsHub::Impl> weak, http::WebSocket ws,
                                        FakeEventsHub::Plan plan) {
  {
    auto impl = weak.lock();
    if (!impl) co_return;
    std::lock_guard lk(impl->mu);
    if (impl->stopped) {
      ws.drop();
      co_return;
    }
    impl->open.push_back(ws);
    ++impl->accepted;
  }
  for (auto& f : plan.frames) {
    auto sent = ws.send_text(f);
    if (!co_await std::move(sent)) break;
  }
  if (plan.close_after) {
    ws.drop();
  } else {
    for (;;) {
      auto got = co_await ws.read();
      if (got == http::Incoming::close || got == http::Incoming::failed) break;
    }
  }
}

}  // namespace

FakeEventsHub::FakeEventsHub(std::uint16_t port) : impl_(std::make_shared<Impl>()) {
  auto bound = http::Listener::bind(impl_->rt.executor(), port, "127.0.0.1");
  if (!bound) throw std::runtime_error("events hub: " + bound.error());
  impl_->listener = *bound;
  auto router = std::make_shared<http::Router>();
  std::weak_ptr<Impl> weak = impl_;
  router->add_async("GET", "/api/events", [weak](const http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto impl = weak.lock();
    if (!impl) co_return http::Response::text(503, "gone");
    auto plan = impl->next_plan(req).value_or(Plan{0, {}, false});
    if (plan.refuse_status != 0) co_return http::Response::json(plan.refuse_status, R"({"error":"unauthorized"})");
    http::Response r;
    r.status = 101;
    r.upgrade = [weak, plan = std::move(plan)](http::WebSocket ws) mutable {
      return run_socket(weak, std::move(ws), std::move(plan));
    };
    co_return r;
  });
  runtime::spawn(impl_->rt.executor(), serve_events_hub(*impl_->listener, std::move(router)));
}

FakeEventsHub::~FakeEventsHub() {
  stop();
  impl_->rt.shutdown();
  std::lock_guard lk(impl_->mu);
  impl_->open.clear();
}

std::uint16_t FakeEventsHub::port() const { return impl_->listener->port(); }
std::string FakeEventsHub::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeEventsHub::push(Plan plan) {
  std::lock_guard lk(impl_->mu);
  impl_->plans.push_back(std::move(plan));
}

std::vector<std::string> FakeEventsHub::cookies() const {
  std::lock_guard lk(impl_->mu);
  return impl_->cookies;
}

std::size_t FakeEventsHub::accepted() const {
  std::lock_guard lk(impl_->mu);
  return impl_->accepted;
}

void FakeEventsHub::stop() {
  std::vector<http::WebSocket> open;
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    open.swap(impl_->open);
  }
  impl_->listener->close();
  for (auto& ws : open) ws.drop();
}

}  // namespace quorel::fakes
