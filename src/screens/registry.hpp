// The screen registry: one running producer per enabled screen, the transport addresses the
// producers use, and each producer's connection state. The producer bodies themselves come
// through ProducerStarters; the registry only starts, updates, signals and stops them.
#pragma once

#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "net/fwd.hpp"
#include "runtime/clock.hpp"
#include "runtime/slot.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "screens/records.hpp"

#include "runtime/awaitable.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorel::screens {

// What a viewer sent, one whole message at a time.
struct ViewerFrame {
  enum class Kind { text, other, close, failed };
  Kind kind = Kind::failed;
  std::string text;                   // a text message's payload
  std::optional<std::uint16_t> code;  // a close frame's code, when it had one
  std::string reason;                 // a close frame's reason
};

// One text message for a viewer: the part every viewer of a broadcast shares (written from where
// it is, never copied per viewer), then the viewer's own rest. Either may be empty.
struct ViewerText {
  std::shared_ptr<const std::string> shared;
  std::string own;
  std::size_t size() const { return (shared ? shared->size() : 0) + own.size(); }
};

// A close frame with a code, for viewers whose screen no longer admits them.
// Not an aggregate: g++ 12 destroys an aggregate temporary made inside a co_await twice.
struct ViewerClose {
  ViewerClose() = default;
  ViewerClose(std::uint16_t code, std::string reason) : code(code), reason(std::move(reason)) {}
  std::uint16_t code = 0;  // the WebSocket close code
  std::string reason;      // the close frame's reason text
};

// What the LAN viewer socket would now answer a viewer of the running record, once `now` (nothing:
// the screen is gone) replaces it: 4004 "unknown_code" when the screen or its code is gone, 4004
// "disabled", 4004 "not_local_mode", and 4001 "bad_password" when the password material changed
// (a viewer's key no longer opens anything). Nothing when the viewer would still be served.
std::optional<ViewerClose> viewer_close_for(const ScreenRecord& running, const ScreenRecord* now);

// A LAN viewer's upgraded connection, handed to the local producer of its screen. One read and
// one send may run together; both are started from executor().
class ScreenViewer {
 public:
  virtual ~ScreenViewer() = default;
  // Ends the connection without a close frame (the registry calls it when no producer can take
  // the viewer; the producer when the viewer falls too far behind).
  virtual void close() = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
  // One text frame; a send still running at the limit drops the connection. Nothing when sent,
  // else the failure's text ("send timed out" for the limit).
  virtual runtime::awaitable<std::optional<std::string>> send(ViewerText text, std::chrono::milliseconds limit) = 0;
  // A close frame, with the code and reason given or without a code; a failure is answered, not
  // thrown.
  virtual runtime::awaitable<std::optional<std::string>> send_close(std::optional<ViewerClose> with) = 0;
  virtual runtime::awaitable<ViewerFrame> read() = 0;
};

// What the local producer's inbox carries: a new record served without a restart, or a viewer.
using ProducerMessage = std::variant<ScreenRecord, std::shared_ptr<ScreenViewer>>;

using StatusMap = runtime::Slot<std::map<std::int64_t, ScreenRuntimeStatus>>;

// What a producer task is given. It ends once `shutdown` turns true or either channel closes, and
// keeps its entry of `statuses` up to date.
struct ProducerArgs {
  std::shared_ptr<db::Pool> pool;
  config::Key32 master_key{};
  ScreenRecord record;
  std::string relay_default;  // server producers
  runtime::WatchReceiver<bool> shutdown;
  runtime::WatchReceiver<std::uint64_t> trigger;
  std::optional<runtime::Receiver<ProducerMessage>> inbox;  // local producers
  std::shared_ptr<StatusMap> statuses;
  // Set by the registry before `shutdown` when the screen's viewers are no longer admitted: a
  // local producer then closes each of them with it as it ends, instead of leaving them open.
  std::shared_ptr<runtime::Slot<ViewerClose>> send_away = std::make_shared<runtime::Slot<ViewerClose>>();
  // The program's clock, for the screen's day (unset: the machine's).
  std::shared_ptr<runtime::Clock> clock{};
};

struct PresenceArgs {
  std::string presence_url;
  std::string access_code;
  std::shared_ptr<net::LanIpWatch> lan_ip;
  std::uint16_t lan_port = 0;
};

// The producer tasks; unset members start nothing (the screen then has an entry and no task).
struct ProducerStarters {
  std::function<runtime::TaskHandle(ProducerArgs)> local;
  std::function<runtime::TaskHandle(ProducerArgs)> server;
  std::function<runtime::TaskHandle(PresenceArgs)> presence;
};

class ScreenRegistry {
 public:
  // Without a configured service key there is none, and what needs signing fails closed.
  ScreenRegistry(std::shared_ptr<db::Pool> pool, std::string tenant, std::optional<config::Key32> signing_key,
                 config::Key32 master_key = {}, ProducerStarters starters = {});
  ~ScreenRegistry();

  std::shared_ptr<db::Pool> pool;
  runtime::Slot<std::string> tenant;
  runtime::Slot<std::string> relay_url;
  runtime::Slot<std::optional<std::string>> presence_url;
  runtime::Slot<std::uint16_t> lan_port;
  runtime::Slot<std::shared_ptr<net::LanIpWatch>> lan_ip;
  std::optional<config::Key32> signing_key;
  config::Key32 master_key{};
  ProducerStarters starters;
  std::shared_ptr<StatusMap> statuses = std::make_shared<StatusMap>();

  struct Runtime {
    ScreenRecord record;
    runtime::TaskHandle task;
    std::shared_ptr<runtime::WatchSender<std::uint64_t>> trigger;
    std::unique_ptr<runtime::WatchSender<bool>> shutdown;
    std::optional<runtime::TaskHandle> presence;
    std::optional<runtime::Sender<ProducerMessage>> inbox;
    std::shared_ptr<runtime::Slot<ViewerClose>> send_away;  // the producer's ProducerArgs::send_away
  };
  // Held across a stop's wait for its producer; the reload lock is always taken before it.
  runtime::AsyncMutex runtimes_lock;
  std::map<std::int64_t, Runtime> runtimes;
  runtime::AsyncMutex reload_lock;
  // The triggers of the running producers, readable without waiting behind a stop.
  using TriggerMap = std::map<std::int64_t, std::shared_ptr<runtime::WatchSender<std::uint64_t>>>;
  runtime::Slot<TriggerMap> triggers;
  // How many notifications were sent; each one carries its number.
  std::atomic<std::uint64_t> notifications{0};
};

// Start-up: the four transport values, each under its own lock.
void screen_registry_set_transport(ScreenRegistry& r, std::string relay_url, std::optional<std::string> presence_url,
                                   std::uint16_t lan_port, std::shared_ptr<net::LanIpWatch> lan_ip);
// A registration reply's addresses: absent or empty ones leave the stored ones.
void screen_registry_update_transport(ScreenRegistry& r, const std::optional<std::string>& relay_url,
                                      const std::optional<std::string>& presence_url);

// Reads every enabled screen first; the first failing read starts none.
runtime::awaitable<std::expected<void, std::string>> screen_registry_start_all(std::shared_ptr<ScreenRegistry> r);
// A producer already running for the screen is stopped first; its viewers are closed when the
// new record no longer admits them (viewer_close_for).
runtime::awaitable<void> start_screen_producer(std::shared_ptr<ScreenRegistry> r, ScreenRecord record);
// Asks the producer to end, aborts it after one second, and forgets its status. With `away` its
// LAN viewers are closed with that frame; without, they stay open until they give up.
runtime::awaitable<void> stop_screen_producer(std::shared_ptr<ScreenRegistry> r, std::int64_t id,
                                              std::optional<ViewerClose> away = std::nullopt);
// Stops the producer and starts it again from the stored row (not at all when the screen is off
// or gone); viewers the row no longer admits are closed, the others reconnect to the new one. A
// row that cannot be read (gone: "not found", or the database's text) is the failure; its
// producer is stopped all the same.
runtime::awaitable<std::expected<void, std::string>> screen_registry_restart(std::shared_ptr<ScreenRegistry> r,
                                                                            std::int64_t id);
// The same, one reload of the registry at a time.
runtime::awaitable<std::expected<void, std::string>> screen_registry_reload_one(std::shared_ptr<ScreenRegistry> r,
                                                                               std::int64_t id);
// A local screen whose code and password material are unchanged gets the new record in place;
// otherwise the producer restarts, or stops when the screen is off or gone.
runtime::awaitable<void> screen_registry_apply_update(std::shared_ptr<ScreenRegistry> r, std::int64_t id);
runtime::awaitable<void> screen_registry_attach_viewer(std::shared_ptr<ScreenRegistry> r, std::int64_t id,
                                                       std::shared_ptr<ScreenViewer> viewer);

// Asks every running producer to recompute its snapshot.
void screen_registry_notify_all(ScreenRegistry& registry);
std::vector<ScreenRuntimeStatus> registry_runtime_list(const ScreenRegistry& registry);

}  // namespace quorel::screens
