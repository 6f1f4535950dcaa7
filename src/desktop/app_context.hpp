// The application context: everything about the program fixed when it is built, handed to the
// desktop shell at start-up. Data only; built once on a thread of its own (run) and never changed.
#pragma once

#include "desktop/assets.hpp"
#include "desktop/permissions.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::desktop {

// A semantic version (major.minor.patch[-pre][+build]), ordered by its precedence rules: build
// metadata does not count, a pre-release sorts before its release.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  static std::optional<SemVer> parse(std::string_view text);
  std::string text() const;
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 8 bits a channel
};

// The product's icon drawn at `size` pixels square: a green rounded square with three white
// horizontal bars, each lower bar shifted left of the one above; transparent corners. The same
// drawing as the PNG icons of the three user interfaces.
Icon draw_product_icon(std::uint32_t size);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct AppContext {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string security_policy;
  std::string dev_url;       // the development server of a development build
  std::string frontend_dist;  // the UI's output folder, relative to the shell project
  std::vector<std::string> bundle_icons;
  // Component name → its settings (JSON text); the one entry "updater".
  std::map<std::string, std::string> component_settings;
  PackageInfo package;
  Icon default_window_icon;
  AssetSet assets;
  const PermittedCommands* permissions = nullptr;

  // The settings of one component, or none.
  std::optional<std::string> settings_of(std::string_view component) const;
};

// Where the update manifest of `target` is fetched: the endpoint with "{{target}}" replaced.
std::string update_endpoint_for(std::string_view endpoint, std::string_view target);

// The updater's settings: endpoints [base + "/{{target}}/latest.json"] when a feed base is
// configured (none otherwise), the public key, and the Windows installer's passive mode.
std::string updater_settings(const std::optional<std::string>& feed_base, const std::optional<std::string>& pubkey);

// The context, taking the asset set that start-up assembled. The feed base and the public key
// come from QUOREL_UPDATE_URL and QUOREL_UPDATE_PUBKEY.
AppContext generate_app_context(AssetSet assets);

}  // namespace quorel::desktop
