#include "mobile/producer.hpp"

#include "util/outside_text.hpp"

#include "log/log.hpp"
#include "mobile/session.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"
#include "screens/backoff.hpp"
#include "screens/stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <openssl/crypto.h>

#include <atomic>
#include <limits>
#include <optional>
#include <random>
#include <utility>

namespace quorel::mobile {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using Millis = std::chrono::milliseconds;
using screens::WsSendKind;
using screens::WsSendResult;

const std::string& producer_target() {
  static const std::string t = log::target("mobile::producer");
  return t;
}

// Drops the link once nothing has arrived for the limit, so the reader's pending read ends. The
// client's reads cannot be cancelled: dropping is how a reader stops waiting.
runtime::awaitable<void> producer_idle_watch(http::WsClient ws, std::shared_ptr<std::atomic<std::int64_t>> last,
                                             std::shared_ptr<std::atomic<bool>> idle, Millis limit) {
  auto clock = runtime::system_clock();
  const auto limit_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  for (;;) {
    const auto quiet = screens::steady_now_ns() - last->load();
    if (quiet >= limit_ns) break;
    auto sleeping = clock->sleep(std::chrono::nanoseconds(limit_ns - quiet));
    co_await std::move(sleeping);
  }
  idle->store(true);
  ws.drop();
}

}  // namespace

std::string mobile_relay_url(std::string_view relay_url, std::string_view access_code, std::string_view token) {
  while (!relay_url.empty() && relay_url.back() == '/') relay_url.remove_suffix(1);
  return std::string(relay_url) + "/ws?code=" + net::url_encode(access_code) +
         "&role=producer&token=" + net::url_encode(token);
}

// `secrets`: the access code and token the link's query carried, kept out of the relay's texts.
runtime::awaitable<void> mobile_producer_reader(http::WsClient ws, runtime::Sender<std::string> inbound,
                                                Millis idle_limit, std::vector<std::string> secrets) {
  auto last = std::make_shared<std::atomic<std::int64_t>>(screens::steady_now_ns());
  auto idle = std::make_shared<std::atomic<bool>>(false);
  // Every frame counts, pings and pongs included: a relay answering the writer's pings keeps an
  // otherwise quiet link open.
  ws.on_frame([last](http::WsFrame) { last->store(screens::steady_now_ns()); });
  auto ex = co_await boost::asio::this_coro::executor;
  struct Watchdog {
    runtime::TaskHandle task;
    ~Watchdog() { task.abort(); }
  } watchdog{runtime::spawn(ex, producer_idle_watch(ws, last, idle, idle_limit))};

  for (;;) {
    auto reading = ws.read();
    auto frame = co_await std::move(reading);
    if (!frame) {
      const auto& end = frame.error();
      if (idle->load()) {
        log::warn(producer_target(), "mobile producer read-idle exceeded; reconnecting");
      } else if (end.closed && end.code) {
        // The relay's own text: its head only, on one line, without what the link sent.
        log::warn(producer_target(), "mobile producer ws close",
                  {{"code", std::to_string(*end.code)}, {"reason", util::outside_text(end.reason, secrets)}});
      } else if (end.closed) {
        // A close without a frame ends the reader without a word.
      } else if (end.eof) {
        log::warn(producer_target(), "mobile producer read stream ended");
      } else {
        log::warn(producer_target(), "mobile producer read error", {{"error", util::outside_text(end.reason, secrets)}});
      }
      co_return;
    }
    last->store(screens::steady_now_ns());
    if (!frame->text) continue;
    // The session loop is gone: nothing reads what would be queued.
    if (!inbound.send(std::move(frame->data))) co_return;
  }
}

runtime::awaitable<void> mobile_producer_writer(http::WsClient ws, runtime::Receiver<std::string> outbound,
                                                runtime::Sender<bool> dead_link, MobileProducerTimings t) {
  auto looping = screens::run_write_loop(ws, outbound, t.keepalive, t.send_limit);
  const auto end = co_await std::move(looping);
  if (end.link_dead) {
    const bool timed_out = end.failure.outcome == WsSendResult::Outcome::timed_out;
    if (end.ping && timed_out) {
      log::warn(producer_target(), "mobile producer writer keepalive ping timed out");
    } else if (end.ping) {
      log::warn(producer_target(), "mobile producer writer keepalive ping failed", {{"error", end.failure.error}});
    } else if (timed_out) {
      log::warn(producer_target(), "mobile producer writer send timed out");
    } else {
      log::warn(producer_target(), "mobile producer writer send failed", {{"error", end.failure.error}});
    }
    dead_link.send(true);
  } else {
    // The session loop ended: a goodbye without a code, its outcome ignored.
    co_await screens::send_with_timeout(ws, WsSendKind::close, {}, t.close_limit);
  }
  log::debug(producer_target(), "mobile producer writer task ended");
}

runtime::awaitable<void> run_mobile_producer(runtime::StopReceiver stop, MobileProducerArgs args,
                                             MobileProducerTimings timings) {
  struct Wipe {
    Bytes32& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe{args.desktop_secret};
  const auto& link = args.link;
  if (link.relay_url.empty()) {
    log::warn(producer_target(), "mobile producer relay_url empty; not connecting");
    co_return;
  }
  // The query carries the access code and the producer token: only where they are protected in
  // transit, or stay on this machine.
  if (!http::ws_url_secure_or_loopback(link.relay_url)) {
    log::warn(producer_target(), "mobile producer relay_url refused: not wss:// nor a loopback ws:// address");
    co_return;
  }
  auto ex = co_await boost::asio::this_coro::executor;
  const std::string url = mobile_relay_url(link.relay_url, link.access_code, link.producer_jwt);
  // A dropped stop sender counts as stop: nothing could stop the producer later.
  bool sender_gone = false;
  auto stopping = [&] { return sender_gone || stop.is_stopped(); };

  std::uint32_t attempt = 0;
  for (;;) {
    if (stopping()) break;
    log::debug(producer_target(), "mobile producer connecting " + screens::redact_token_in_url(url));
    http::WsClientOptions options;
    options.connect_timeout = timings.connect_limit;
    options.ca_file = timings.ca_file;
    auto connecting = http::WsClient::connect(ex, url, options);
    auto connected = co_await std::move(connecting);
    if (connected) {
      attempt = 0;
      log::info(producer_target(), "mobile producer online");
      http::WsClient ws = std::move(*connected);
      auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
      auto [in_tx, in_rx] = runtime::unbounded_channel<std::string>();
      auto [dead_tx, dead_rx] = runtime::unbounded_channel<bool>();
      auto writer = runtime::spawn(ex, mobile_producer_writer(ws, std::move(out_rx), std::move(dead_tx), timings));
      auto reader = runtime::spawn(ex, mobile_producer_reader(ws, std::move(in_tx), timings.read_idle,
                                                                       {link.access_code, link.producer_jwt}));
      std::optional<runtime::Sender<std::string>> out(std::move(out_tx));

      std::optional<std::string> reason;
      {
        auto session = run_mobile_session(stop, args.events.subscribe(), std::move(in_rx), *out, args.desktop_secret,
                                          args.service);
        auto dead = dead_rx.recv();
        // The writer fired the signal or ended and dropped it: both mean the link is gone.
        auto which = co_await (std::move(session) || std::move(dead));
        if (which.index() == 1) {
          log::warn(producer_target(), "mobile producer writer signaled dead link; closing session");
          reason = "writer dead";
        } else if (!stop.is_stopped()) {
          reason = "read stream ended";
        }
      }
      // Tear down: the writer sees its queue end once our sender is gone and says goodbye (or has
      // already ended); the reader stops when the link is dropped.
      out.reset();
      reader.abort();
      auto joining = writer.join();
      co_await std::move(joining);
      ws.drop();
      if (reason) {
        log::warn(producer_target(), "mobile producer session ended: " + *reason);
      } else if (stop.is_stopped()) {
        log::debug(producer_target(), "mobile producer session ended by shutdown");
      } else {
        log::warn(producer_target(), "mobile producer session ended; reconnecting");
      }
    } else if (connected.error().kind == http::WsConnectError::Kind::timeout) {
      log::warn(producer_target(),
                "mobile producer connect timeout after " + screens::link_limit_text(timings.connect_limit));
    } else {
      // A refused address is named in full, query included.
      const std::string_view secrets[] = {link.access_code, link.producer_jwt};
      log::warn(producer_target(),
                "mobile producer connect fail: " + util::redact_secrets(connected.error().message, secrets));
    }

    if (stopping()) break;
    const auto delay = timings.backoff ? timings.backoff(attempt) : screens::reconnect_backoff_delay(attempt);
    if (attempt != std::numeric_limits<std::uint32_t>::max()) ++attempt;
    auto clock = runtime::system_clock();
    auto sleeping = clock->sleep(delay);
    auto stop_wait = stop.wait();
    auto which = co_await (std::move(sleeping) || std::move(stop_wait));
    if (which.index() == 1) {
      if (!std::get<1>(which)) sender_gone = true;
      if (stopping()) break;
      // A change that leaves it unset starts the next attempt at once.
    }
  }
  log::info(producer_target(), "mobile producer task stopped");
}

std::shared_ptr<runtime::StopSignal> spawn_mobile_producer(runtime::Executor executor, MobileProducerArgs args,
                                                           MobileProducerTimings timings) {
  auto signal = std::make_shared<runtime::StopSignal>();
  runtime::spawn(executor, run_mobile_producer(signal->subscribe(), std::move(args), std::move(timings)));
  return signal;
}

}  // namespace quorel::mobile
