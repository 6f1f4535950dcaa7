// The update feed's manifest and what the user interfaces are told of an available update.
#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorel::desktop {

struct LatestManifest {
  std::string version;
  std::optional<std::string> minimum_version;
  std::optional<std::string> notes;
  // As the feed wrote it; a text that does not read as RFC 3339 is kept and shown as no date.
  std::optional<util::InstantText> pub_date;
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
  // The feed's date as util::offer_date_text writes it; empty when the feed gave none that reads.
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
