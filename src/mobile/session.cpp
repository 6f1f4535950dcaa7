#include "mobile/session.hpp"

#include "db/pool.hpp"
#include "log/log.hpp"
#include "mobile/activity_push.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <openssl/crypto.h>

#include <random>

namespace quorel::mobile {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

const std::string& loop_target() {
  static const std::string t = log::target("mobile::session");
  return t;
}

bool any_live_peer(const MobilePeerTable& peers) {
  for (const auto& [id, p] : peers) {
    if (p.live()) return true;
  }
  return false;
}

// The loop's peers, refreshed against revoked sessions on the blocking pool.
runtime::awaitable<void> refresh_live_peers(MobilePeerTable& peers, const std::shared_ptr<db::Pool>& pool) {
  if (!pool || !any_live_peer(peers)) co_return;
  std::vector<std::string> hashes;
  for (const auto& [id, p] : peers) {
    if (p.live() && p.session_hash) hashes.push_back(*p.session_hash);
  }
  auto check = [pool, hashes] {
    std::vector<std::string> gone;
    auto conn = pool->acquire();
    if (!conn) return hashes;  // unreadable: push nothing rather than to a revoked phone
    for (const auto& h : hashes) {
      if (!mobile_session_live(**conn, h)) gone.push_back(h);
    }
    return gone;
  };
  auto checking = runtime::spawn_blocking(std::move(check));
  auto revoked = co_await std::move(checking);
  for (auto& [id, p] : peers) {
    if (p.session_hash && std::ranges::find(revoked, *p.session_hash) != revoked.end()) {
      p.user_id.reset();
      p.session_hash.reset();
    }
  }
}

}  // namespace

runtime::awaitable<void> run_mobile_session(runtime::StopReceiver stop,
                                            runtime::BroadcastReceiver<core::AppEvent> events,
                                            runtime::Receiver<std::string> inbound,
                                            runtime::Sender<std::string> outbound, Bytes32 desktop_secret,
                                            std::shared_ptr<const MobileServiceContext> ctx) {
  MobilePeerTable peers;
  bool events_open = true;
  std::minstd_rand pick(std::random_device{}());
  struct Wipe {
    Bytes32& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe{desktop_secret};

  auto send_all = [&](const std::vector<MobileOutFrame>& frames) {
    for (const auto& f : frames) {
      if (!outbound.send(f.text)) {
        log::warn(loop_target(), "mobile session outbound queue closed or full");
        return false;
      }
    }
    return true;
  };

  for (;;) {
    if (stop.is_stopped()) co_return;
    // Waiting takes nothing: what arrived meanwhile at a source not served stays queued. A closed
    // broadcast leaves the wait, or every turn would return at once.
    if (events_open) {
      auto which = co_await (stop.wait() || events.ready() || inbound.ready());
      if (which.index() == 0) co_return;  // set, or the sender dropped
    } else {
      auto which = co_await (stop.wait() || inbound.ready());
      if (which.index() == 0) co_return;
    }
    if (stop.is_stopped()) co_return;

    const bool events_first = events_open && (pick() & 1) != 0;
    bool served = false;
    for (int round = 0; round < 2 && !served; ++round) {
      const bool take_events = (round == 0) == events_first;
      if (take_events) {
        if (!events_open) continue;
        auto ev = events.try_recv();
        if (!ev) {
          if (ev.error().kind == runtime::RecvError::Kind::lagged) {
            log::debug(loop_target(), "mobile session events lagged; skipping");
            served = true;
          } else if (ev.error().kind == runtime::RecvError::Kind::closed) {
            log::debug(loop_target(), "mobile session events channel closed");
            events_open = false;
            served = true;
          }
          continue;
        }
        served = true;
        if (auto* raised = std::get_if<core::event::NotificationRaised>(&*ev)) {
          auto refreshing = refresh_live_peers(peers, ctx->pool);
          co_await std::move(refreshing);
          auto targets = live_peers(peers);
          if (targets.empty()) continue;
          // Filtered per phone like the activity push: scope and name display of its user.
          auto views_of = [targets = std::move(targets), n = raised->notification, ctx] {
            return notification_views(targets, n, *ctx);
          };
          auto viewing = runtime::spawn_blocking(std::move(views_of));
          auto views = co_await std::move(viewing);
          push_notification_to_peers(peers, outbound, raised->notification,
                                     [&views](const std::string& peer_id, const MobilePeer&) {
                                       auto it = views.find(peer_id);
                                       return it == views.end() ? std::nullopt
                                                                : std::optional<core::LessonNotification>(it->second);
                                     });
          if (outbound.is_closed() || outbound.is_full()) {
            log::warn(loop_target(), "mobile session outbound queue closed or full");
            co_return;
          }
        }
        if (auto* fresh = std::get_if<core::event::ActivityNew>(&*ev)) {
          auto refreshing = refresh_live_peers(peers, ctx->pool);
          co_await std::move(refreshing);
          auto targets = live_peers(peers);
          if (targets.empty()) continue;  // no database work without a live phone
          auto push = [activities = std::move(fresh->activities), targets = std::move(targets), outbound, ctx] {
            return push_activities(activities, targets, outbound, *ctx);
          };
          auto pushing = runtime::spawn_blocking(std::move(push));
          co_await std::move(pushing);
          if (outbound.is_closed() || outbound.is_full()) {
            log::warn(loop_target(), "mobile session outbound queue closed or full");
            co_return;
          }
        }
        // Other events carry nothing for the phones.
        continue;
      }
      auto text = inbound.try_recv();
      if (!text) {
        if (inbound.is_finished()) co_return;
        continue;
      }
      served = true;
      auto frame = read_mobile_envelope(*text);
      if (!frame) continue;
      if (frame->kind == "handshake") {
        if (!send_all(accept_mobile_handshake(peers, desktop_secret, frame->peer_id, frame->payload))) co_return;
      } else if (frame->kind == "sub") {
        if (auto it = peers.find(frame->peer_id); it != peers.end()) it->second.subscribed = true;
      } else if (frame->kind == "rpc_req") {
        auto dispatched = dispatch_mobile_rpc(frame->peer_id, std::move(frame->payload), peers, *ctx);
        auto frames = co_await std::move(dispatched);
        if (!send_all(frames)) co_return;
      }
    }
  }
}

}  // namespace quorel::mobile
