// The update check: one check against the maker's update feed, and the background task that
// repeats it and tells the user interface of a found update ("update_available").
#pragma once

#include "core/app.hpp"
#include "desktop/update_records.hpp"
#include "util/calendar.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::desktop {

inline constexpr std::string_view kUpdateTarget = "win-x64";
inline constexpr std::string_view kUpdateAvailableEvent = "update_available";
inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{30};
inline constexpr std::chrono::seconds kUpdateCheckInterval{14400};
inline constexpr std::chrono::seconds kManifestTimeout{10};

// Configuration, never code: the feed's base address and the public key that signatures of
// downloaded updates are checked with.
struct UpdaterConfig {
  std::string feed_url;
  std::string public_key;
  // Trust anchors (a PEM file) in place of the system's, for a feed with its own authority.
  std::optional<std::string> ca_file = std::nullopt;
};

// QUOREL_UPDATE_URL, QUOREL_UPDATE_PUBKEY and QUOREL_UPDATE_CA_FILE; nothing when no feed address is set.
std::optional<UpdaterConfig> updater_config_from_env();

// The feed's manifest for this target: the base address (trailing "/" dropped) and
// "/win-x64/latest.json".
std::string manifest_url(std::string_view feed_url);

// The offer of the feed: what the user is shown and where its package lies.
struct FeedOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<util::InstantText> pub_date;
  std::optional<std::string> package_url;
  std::optional<std::string> signature;  // base64 Ed25519
};

// https, or plain http to this machine's own addresses (127.0.0.0/8, localhost, ::1).
std::expected<void, std::string> check_feed_url(std::string_view url);

// The updater built and the feed checked, blocking: nothing when nothing newer is offered;
// errors "updater builder: ..." and "updater check: ...".
std::expected<std::optional<FeedOffer>, std::string> check_feed(const UpdaterConfig& config,
                                                                std::string_view current_version);

// One check, blocking: nothing when the feed offers no newer version than `current_version`,
// the offered update (mandatory when `current_version` is below the manifest's
// minimum_version), or the error text ("updater builder: ...", "updater check: ...").
std::expected<std::optional<desktop::UpdateInfo>, std::string> check_update(const UpdaterConfig& config,
                                                                        std::string_view current_version);

// Checks 30 s after it starts and then 14400 s after the end of each check, for the life of the
// process; emits "update_available" for every found update. Without a configured feed it logs
// that once and ends.
runtime::awaitable<void> run_periodic_update_check(core::AppHandle app, std::optional<UpdaterConfig> config,
                                                   std::string current_version);
// The same with the configuration from the environment and the program's own version.
runtime::awaitable<void> run_periodic_update_check(core::AppHandle app);

}  // namespace quorel::desktop
