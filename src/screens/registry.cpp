#include "screens/registry.hpp"

#include "db/pool.hpp"
#include "net/lan_ip.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "screens/repo.hpp"

#include <chrono>

namespace quorel::screens {

namespace {

constexpr std::chrono::milliseconds kStopGrace{1000};
constexpr std::chrono::milliseconds kStopPoll{10};

bool same_password(const ScreenRecord& a, const ScreenRecord& b) {
  return a.password_enc == b.password_enc && a.password_nonce == b.password_nonce && a.kdf_salt == b.kdf_salt &&
         a.kdf_iterations == b.kdf_iterations;
}

bool same_secrets(const ScreenRecord& a, const ScreenRecord& b) {
  return a.access_code == b.access_code && same_password(a, b);
}

void forget_trigger(ScreenRegistry& r, std::int64_t id) {
  r.triggers.write([id](auto& m) {
    if (m) m->erase(id);
  });
}

runtime::awaitable<ScreenResult<ScreenRecord>> read_row(std::shared_ptr<db::Pool> pool, std::int64_t id) {
  auto read = [pool, id] { return get_screen_row(*pool, id); };
  co_return co_await runtime::spawn_blocking(std::move(read));
}

// Removes the entry and ends its tasks; the runtimes lock is held by the caller. The notice is
// in place before the producer sees its shutdown.
runtime::awaitable<void> stop_locked(ScreenRegistry& r, std::int64_t id, std::optional<ViewerClose> away) {
  auto it = r.runtimes.find(id);
  if (it == r.runtimes.end()) co_return;
  ScreenRegistry::Runtime rt = std::move(it->second);
  r.runtimes.erase(it);
  forget_trigger(r, id);
  if (away && rt.send_away) rt.send_away->set(std::move(*away));
  if (rt.shutdown) rt.shutdown->send(true);
  if (rt.presence) rt.presence->abort();
  rt.inbox.reset();
  if (rt.task) {
    auto clock = runtime::system_clock();
    auto waited = std::chrono::milliseconds(0);
    while (!rt.task.is_finished() && waited < kStopGrace) {
      co_await clock->sleep(kStopPoll);
      waited += kStopPoll;
    }
    if (!rt.task.is_finished()) {
      rt.task.abort();
      co_await rt.task.join();
    }
  }
}

// What the viewers of the running producer are told when `now` replaces its record; the runtimes
// lock is held by the caller.
std::optional<ViewerClose> notice_locked(const ScreenRegistry& r, std::int64_t id, const ScreenRecord* now) {
  auto it = r.runtimes.find(id);
  if (it == r.runtimes.end()) return std::nullopt;
  return viewer_close_for(it->second.record, now);
}

// Stops the producer, closing the viewers that `now` (nothing: the screen is gone) no longer
// admits, and forgets its status.
runtime::awaitable<void> stop_for_row(std::shared_ptr<ScreenRegistry> r, std::int64_t id, const ScreenRecord* now) {
  {
    auto guard = co_await r->runtimes_lock.lock();
    auto notice = notice_locked(*r, id, now);
    co_await stop_locked(*r, id, std::move(notice));
  }
  r->statuses->write([id](auto& m) {
    if (m) m->erase(id);
  });
}

}  // namespace

std::optional<ViewerClose> viewer_close_for(const ScreenRecord& running, const ScreenRecord* now) {
  if (!now || now->access_code != running.access_code) return ViewerClose{4004, "unknown_code"};
  if (!now->enabled) return ViewerClose{4004, "disabled"};
  if (now->mode != ScreenMode::local) return ViewerClose{4004, "not_local_mode"};
  if (!same_password(running, *now)) return ViewerClose{4001, "bad_password"};
  return std::nullopt;
}

ScreenRegistry::ScreenRegistry(std::shared_ptr<db::Pool> p, std::string t, std::optional<config::Key32> key,
                               config::Key32 master, ProducerStarters s)
    : pool(std::move(p)), tenant(std::move(t)), relay_url(std::string()), presence_url(std::nullopt),
      lan_port(std::uint16_t{8787}), signing_key(key), master_key(master), starters(std::move(s)) {
  statuses->set({});
  triggers.set({});
}

ScreenRegistry::~ScreenRegistry() = default;

void screen_registry_set_transport(ScreenRegistry& r, std::string relay_url, std::optional<std::string> presence_url,
                                   std::uint16_t lan_port, std::shared_ptr<net::LanIpWatch> lan_ip) {
  r.relay_url.set(std::move(relay_url));
  r.presence_url.set(std::move(presence_url));
  r.lan_port.set(lan_port);
  if (lan_ip) r.lan_ip.set(std::move(lan_ip));
}

void screen_registry_update_transport(ScreenRegistry& r, const std::optional<std::string>& relay_url,
                                      const std::optional<std::string>& presence_url) {
  if (relay_url && !relay_url->empty()) r.relay_url.set(*relay_url);
  if (presence_url && !presence_url->empty()) r.presence_url.set(presence_url);
}

runtime::awaitable<std::expected<void, std::string>> screen_registry_start_all(std::shared_ptr<ScreenRegistry> r) {
  auto read_all = [pool = r->pool]() -> ScreenResult<std::vector<ScreenRecord>> {
    auto ids = list_enabled_screen_ids(*pool);
    if (!ids) return std::unexpected(ids.error());
    std::vector<ScreenRecord> rows;
    for (auto id : *ids) {
      auto row = get_screen_row(*pool, id);
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
    }
    return rows;
  };
  auto rows = co_await runtime::spawn_blocking(std::move(read_all));
  if (!rows) co_return std::unexpected(rows.error().to_string());
  for (auto& row : *rows) co_await start_screen_producer(r, std::move(row));
  co_return std::expected<void, std::string>{};
}

runtime::awaitable<void> start_screen_producer(std::shared_ptr<ScreenRegistry> r, ScreenRecord record) {
  if (!record.enabled) {
    co_await stop_for_row(r, record.id, &record);
    co_return;
  }
  auto id = record.id;
  ScreenRegistry::Runtime rt;
  rt.shutdown = std::make_unique<runtime::WatchSender<bool>>(false);
  rt.trigger = std::make_shared<runtime::WatchSender<std::uint64_t>>(0);
  ProducerArgs args{r->pool, r->master_key, record, {}, rt.shutdown->subscribe(), rt.trigger->subscribe(),
                    std::nullopt, r->statuses};
  rt.send_away = args.send_away;
  if (record.mode == ScreenMode::server) {
    args.relay_default = r->relay_url.get().value_or("");
    if (r->starters.server) rt.task = r->starters.server(std::move(args));
  } else {
    auto [tx, rx] = runtime::unbounded_channel<ProducerMessage>();
    args.inbox.emplace(std::move(rx));
    rt.inbox.emplace(std::move(tx));
    if (r->starters.local) rt.task = r->starters.local(std::move(args));
    auto presence = r->presence_url.get().value_or(std::nullopt);
    auto lan_ip = r->lan_ip.get().value_or(nullptr);
    auto port = r->lan_port.get().value_or(8787);
    if (presence && lan_ip && r->starters.presence) {
      rt.presence = r->starters.presence(PresenceArgs{*presence, record.access_code, lan_ip, port});
    }
  }
  rt.record = std::move(record);
  auto guard = co_await r->runtimes_lock.lock();
  // A start that raced another start of the same screen: the older producer is ended first,
  // never left running beside the new one.
  auto notice = notice_locked(*r, id, &rt.record);
  co_await stop_locked(*r, id, std::move(notice));
  auto trigger = rt.trigger;
  r->runtimes.emplace(id, std::move(rt));
  r->triggers.write([&](auto& m) {
    if (m) (*m)[id] = trigger;
  });
}

runtime::awaitable<void> stop_screen_producer(std::shared_ptr<ScreenRegistry> r, std::int64_t id,
                                              std::optional<ViewerClose> away) {
  {
    auto guard = co_await r->runtimes_lock.lock();
    co_await stop_locked(*r, id, std::move(away));
  }
  r->statuses->write([id](auto& m) {
    if (m) m->erase(id);
  });
}

runtime::awaitable<std::expected<void, std::string>> screen_registry_restart(std::shared_ptr<ScreenRegistry> r,
                                                                            std::int64_t id) {
  // Read first: the row decides what the running producer's viewers are told.
  auto row = co_await read_row(r->pool, id);
  if (row) {
    co_await stop_for_row(r, id, &*row);
    if (row->enabled) co_await start_screen_producer(r, std::move(*row));
    co_return std::expected<void, std::string>{};
  }
  if (row.error().kind == ScreenError::Kind::not_found) {
    co_await stop_for_row(r, id, nullptr);
  } else {
    co_await stop_screen_producer(r, id);
  }
  co_return std::unexpected(row.error().to_string());
}

runtime::awaitable<std::expected<void, std::string>> screen_registry_reload_one(std::shared_ptr<ScreenRegistry> r,
                                                                               std::int64_t id) {
  auto guard = co_await r->reload_lock.lock();
  co_return co_await screen_registry_restart(r, id);
}

runtime::awaitable<void> screen_registry_apply_update(std::shared_ptr<ScreenRegistry> r, std::int64_t id) {
  auto guard = co_await r->reload_lock.lock();
  auto row = co_await read_row(r->pool, id);
  if (!row) {
    if (row.error().kind == ScreenError::Kind::not_found) co_await stop_for_row(r, id, nullptr);
    co_return;
  }
  if (!row->enabled) {
    co_await stop_for_row(r, id, &*row);
    co_return;
  }
  std::optional<runtime::Sender<ProducerMessage>> inbox;
  bool hot = false;
  {
    auto lock = co_await r->runtimes_lock.lock();
    auto it = r->runtimes.find(id);
    if (it != r->runtimes.end() && it->second.record.mode == ScreenMode::local && row->mode == ScreenMode::local &&
        same_secrets(it->second.record, *row)) {
      hot = true;
      it->second.record = *row;
      inbox = it->second.inbox;
    }
  }
  if (hot && inbox && inbox->send(ProducerMessage{*row})) co_return;
  (void)co_await screen_registry_restart(r, id);
}

runtime::awaitable<void> screen_registry_attach_viewer(std::shared_ptr<ScreenRegistry> r, std::int64_t id,
                                                       std::shared_ptr<ScreenViewer> viewer) {
  std::optional<runtime::Sender<ProducerMessage>> inbox;
  {
    auto lock = co_await r->runtimes_lock.lock();
    auto it = r->runtimes.find(id);
    if (it != r->runtimes.end()) inbox = it->second.inbox;
  }
  if (!inbox || !inbox->send(ProducerMessage{viewer})) {
    if (viewer) viewer->close();
  }
}

void screen_registry_notify_all(ScreenRegistry& registry) {
  auto triggers = registry.triggers.get().value_or(ScreenRegistry::TriggerMap{});
  const auto seq = ++registry.notifications;
  for (auto& [id, t] : triggers) {
    // A channel without a receiver ignores the signal.
    if (t) t->send(seq);
  }
}

std::vector<ScreenRuntimeStatus> registry_runtime_list(const ScreenRegistry& registry) {
  std::vector<ScreenRuntimeStatus> out;
  registry.statuses->read([&](const auto* m) {
    if (!m) return;
    for (const auto& [id, s] : *m) out.push_back(s);
  });
  return out;
}

}  // namespace quorel::screens
