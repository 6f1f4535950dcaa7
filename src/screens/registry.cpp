#include "screens/registry.hpp"

namespace quorel::screens {

ScreenRegistry::ScreenRegistry(std::shared_ptr<db::Pool> p, std::string t, std::optional<config::Key32> key)
    : pool(std::move(p)), tenant(std::move(t)), relay_url(std::string()), presence_url(std::nullopt),
      lan_port(std::uint16_t{8787}), signing_key(key) {
  running.set({});
  by_screen.set({});
}

void screen_registry_notify_all(ScreenRegistry& registry) {
  auto producers = registry.running.get().value_or(std::map<std::int64_t, std::shared_ptr<ScreenProducer>>{});
  for (auto& [id, p] : producers) {
    if (p) p->refresh();
  }
}

}  // namespace quorel::screens
