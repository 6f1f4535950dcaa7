#include "desktop/assets.hpp"

#include "log/log.hpp"
#include "util/utf8.hpp"

#include <brotli/decode.h>

namespace quorel::desktop {

namespace {

const std::string kAssetsTarget = log::target("desktop::assets");

template <typename Entry>
const Entry* asset_index_find(std::uint64_t index_key, std::span<const util::Displacement> displacements,
                        std::span<const Entry> entries, std::string_view key) {
  if (entries.empty() || displacements.empty()) return nullptr;
  const Entry& e = entries[util::perfect_hash_slot(index_key, displacements, entries.size(), key)];
  return e.key == key ? &e : nullptr;
}

int asset_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "/" + the path's components joined with "/": empty components and "." name nothing.
std::string asset_key_of(std::string_view path) {
  std::string key;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    pos = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

struct AssetMediaType {
  std::string_view extension;
  std::string_view type;
};
constexpr AssetMediaType kAssetMediaTypes[] = {
    {"html", "text/html"},          {"htm", "text/html"},         {"js", "text/javascript"},
    {"mjs", "text/javascript"},     {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},    {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},           {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},           {"webp", "image/webp"},       {"avif", "image/avif"},
    {"svg", "image/svg+xml"},       {"ico", "image/x-icon"},      {"woff", "font/woff"},
    {"woff2", "font/woff2"},        {"ttf", "font/ttf"},          {"otf", "font/otf"},
    {"txt", "text/plain"},          {"wasm", "application/wasm"}, {"xml", "text/xml"},
    {"mp3", "audio/mpeg"},          {"wav", "audio/wav"},         {"mp4", "video/mp4"},
};

}  // namespace

const AssetEntry* find_asset(const AssetSet& set, std::string_view key) {
  return asset_index_find(set.index_key, set.displacements, set.entries, key);
}

std::optional<std::string> lookup_asset(const AssetSet& set, std::string_view key) {
  const AssetEntry* e = find_asset(set, key);
  if (!e) return std::nullopt;
  std::string out(e->size, '\0');
  std::size_t got = out.size();
  auto result = BrotliDecoderDecompress(e->body.size(), reinterpret_cast<const std::uint8_t*>(e->body.data()), &got,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || got != e->size) {
    log::error(kAssetsTarget, "embedded asset does not decompress", {{"key", std::string(key)}});
    return std::nullopt;
  }
  return out;
}

std::vector<std::string_view> asset_keys(const AssetSet& set) {
  std::vector<std::string_view> keys;
  keys.reserve(set.entries.size());
  for (const auto& e : set.entries) keys.push_back(e.key);
  return keys;
}

std::vector<HashToken> page_tokens(const AssetSet& set, std::string_view page_key) {
  std::vector<HashToken> tokens(set.script_hashes.begin(), set.script_hashes.end());
  if (const PageHashes* page = asset_index_find(set.index_key, set.page_displacements, set.page_entries, page_key)) {
    tokens.insert(tokens.end(), page->tokens.begin(), page->tokens.end());
  }
  return tokens;
}

std::string policy_with_tokens(std::string_view policy, std::span<const HashToken> tokens) {
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string directive(util::trim_white_space(policy.substr(pos, end - pos)));
    pos = end + 1;
    if (directive.empty()) continue;
    std::string_view name = std::string_view(directive).substr(0, directive.find(' '));
    std::optional<HashToken::Kind> kind;
    if (name == "script-src") kind = HashToken::Kind::script;
    if (name == "style-src") kind = HashToken::Kind::style;
    if (kind) {
      for (const auto& t : tokens) {
        if (t.kind == *kind) {
          directive += ' ';
          directive += t.text;
        }
      }
    }
    if (!first) out += "; ";
    out += directive;
    first = false;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = asset_hex_digit(text[i + 1]), lo = asset_hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  if (util::is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) util::append_utf8(out, util::decode_utf8(bytes, i));
  return out;
}

std::string_view asset_content_type(std::string_view key) {
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const auto& m : kAssetMediaTypes) {
    if (m.extension == ext) return m.type;
  }
  return "application/octet-stream";
}

const AssetEntry* resolve_asset_entry(const AssetSet& set, std::string_view request_path) {
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const AssetEntry* found = nullptr;
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    found = find_asset(set, asset_key_of(candidate));
    if (found) break;
  }
  if (!found) {
    log::debug(kAssetsTarget, "asset not found, using index.html instead", {{"path", path}});
    found = find_asset(set, "/index.html");
  }
  return found;
}

std::optional<AssetResponse> resolve_asset_path(const AssetSet& set, std::string_view request_path,
                                                std::string_view policy) {
  const AssetEntry* found = resolve_asset_entry(set, request_path);
  if (!found) return std::nullopt;
  auto body = lookup_asset(set, found->key);
  if (!body) return std::nullopt;
  AssetResponse res;
  res.key = std::string(found->key);
  res.body = std::move(*body);
  res.content_type = std::string(asset_content_type(found->key));
  if (found->key.ends_with(".html")) {
    auto tokens = page_tokens(set, found->key);
    res.content_security_policy = policy_with_tokens(policy, tokens);
  }
  return res;
}

}  // namespace quorel::desktop
