// The screen registry: the transport settings of the display screens and their running producers.
#pragma once

#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "net/fwd.hpp"
#include "runtime/slot.hpp"
#include "runtime/sync.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorel::screens {

// A running screen producer as the registry sees it.
class ScreenProducer {
 public:
  virtual ~ScreenProducer() = default;
  // Asks the producer to recompute its snapshot.
  virtual void refresh() = 0;
};

class ScreenRegistry {
 public:
  // Without a configured service key there is none, and what needs signing fails closed.
  ScreenRegistry(std::shared_ptr<db::Pool> pool, std::string tenant, std::optional<config::Key32> signing_key);

  std::shared_ptr<db::Pool> pool;
  runtime::Slot<std::string> tenant;
  runtime::Slot<std::string> relay_url;
  runtime::Slot<std::optional<std::string>> presence_url;
  runtime::Slot<std::uint16_t> lan_port;
  runtime::Slot<std::shared_ptr<net::LanIpWatch>> lan_ip;
  runtime::Slot<std::map<std::int64_t, std::shared_ptr<ScreenProducer>>> running;
  runtime::Slot<std::map<std::int64_t, std::string>> by_screen;
  std::shared_ptr<runtime::AsyncMutex> lock = std::make_shared<runtime::AsyncMutex>();
  std::optional<config::Key32> signing_key;
};

// Asks every running producer to recompute its snapshot.
void screen_registry_notify_all(ScreenRegistry& registry);

}  // namespace quorel::screens
