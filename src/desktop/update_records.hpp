// The update feed's manifest and what the user interfaces are told of an available update.
#pragma once

#include "wire/record.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorel::desktop {

struct LatestManifest {
  std::string version;
  std::optional<std::string> minimum_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};
QUOREL_WIRE_RECORD(LatestManifest);

// What the updater reads of the manifest to fetch the offered package: its address and the
// release signature (base64 Ed25519) over the package's digest.
struct ReleasePackage {
  std::string version;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};
QUOREL_WIRE_RECORD(ReleasePackage);

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  bool mandatory = false;
};
QUOREL_WIRE_RECORD(UpdateInfo);
// Whether the running version must update to the feed's minimum version: leading "v"s are
// dropped, both must be semantic versions, and the running one must be lower.
bool update_is_mandatory(std::string_view running, const std::optional<std::string>& minimum_version);
// Whether the text, without its leading "v"s, is a semantic version.
bool is_semantic_version(std::string_view text);

}  // namespace quorel::desktop
