// The desktop asset set: the main window's user interface built into the program, each file one
// Brotli stream, found through a perfect-hash index, with the content-security hash tokens of its
// scripts. Read-only; any number of lookups may run at once, each into its own buffer.
#pragma once

#include "util/siphash.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::desktop {

inline constexpr std::uint64_t kAssetIndexKey = 0xe09129f7ea9fee74ULL;

// The policy every page of the main window is served with; the page's hash tokens are added to
// it (scripts to script-src, styles to style-src).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://* https://*; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'";

struct HashToken {
  enum class Kind : std::uint8_t { script, style };
  Kind kind = Kind::script;
  std::string_view text;  // "'sha256-<base64>'"
};

struct AssetEntry {
  std::string_view key;   // "/" + the path in the UI's output folder: "/index.html", "/assets/x.js"
  std::string_view body;  // one Brotli stream
  std::size_t size = 0;   // the body's length once decompressed
  // The file as one gzip member, for the browsers that the loopback bridge serves and that take
  // no Brotli; empty when it would not be smaller by a tenth (images, tiny files).
  std::string_view gzip{};
};

// Whether a stored form is worth sending in place of the plain bytes: at most nine tenths of
// them (the rule the build keeps the LAN trees' forms by).
constexpr bool worth_sending(std::size_t packed, std::size_t plain) { return packed * 10 <= plain * 9; }

struct PageHashes {
  std::string_view key;  // a page's key, "/index.html"
  std::span<const HashToken> tokens;
};

struct AssetSet {
  std::uint64_t index_key = kAssetIndexKey;
  std::span<const util::Displacement> displacements;
  std::span<const AssetEntry> entries;  // in index order
  std::span<const HashToken> script_hashes;
  // The second map, from page key to its inline scripts' and styles' tokens, same index key.
  std::span<const util::Displacement> page_displacements;
  std::span<const PageHashes> page_entries;
};

// The set the build embedded from the desktop UI's output folder.
const AssetSet& embedded_asset_set();

// The entry whose key equals `key` byte for byte, or none.
const AssetEntry* find_asset(const AssetSet& set, std::string_view key);

// The file's uncompressed bytes, decompressed afresh on every call; none when absent (or when
// its stored body does not decompress, which is logged).
std::optional<std::string> lookup_asset(const AssetSet& set, std::string_view key);

// Every key, in index order.
std::vector<std::string_view> asset_keys(const AssetSet& set);

// All script tokens, then the page's own tokens (none when the page has no entry).
std::vector<HashToken> page_tokens(const AssetSet& set, std::string_view page_key);

// `policy` with each token appended to its directive: script tokens to script-src, style tokens
// to style-src.
std::string policy_with_tokens(std::string_view policy, std::span<const HashToken> tokens);

// Percent-decodes `text`; malformed escapes stay as they are and byte sequences that are not
// UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// A content type for a key's extension (a standard table; "application/octet-stream" when unknown).
std::string_view asset_content_type(std::string_view key);

struct AssetResponse {
  std::string key;
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // for pages (keys ending in ".html")
};

// A request of the main window as a file: the path with one trailing "/" removed, percent-decoded,
// one leading "/" removed (empty: "index.html"); then the path itself, the path + ".html", the
// path + "/index.html" and last "index.html" are tried. None when even index.html is absent.
const AssetEntry* resolve_asset_entry(const AssetSet& set, std::string_view request_path);

// The same request's file as it is served: its plain bytes, type and (for a page) policy.
std::optional<AssetResponse> resolve_asset_path(const AssetSet& set, std::string_view request_path,
                                                std::string_view policy = kContentSecurityPolicy);

}  // namespace quorel::desktop
