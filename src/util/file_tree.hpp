// A file tree built into the program: the LAN web shell and the display-screen application are
// carried as plain trees and served straight from the executable's constant data, each file with
// the Brotli and gzip forms the build made of it, for the clients that accept them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorel::util {

struct TreeEntry {
  enum class Kind : std::uint8_t { directory = 0, file = 1 };
  Kind kind = Kind::file;
  // The full path from the root, "/"-separated ("assets", "assets/index-3f2a.js").
  std::string_view path;
  // A directory's entries, ordered by path byte by byte; empty for a file.
  std::span<const TreeEntry> entries;
  // A file's bytes; empty for a directory.
  std::string_view contents;
  // The file's bytes as one gzip member and as one Brotli stream; empty when the form would not
  // be smaller by a tenth (images, tiny files) and for a directory.
  std::string_view gzip{};
  std::string_view br{};
};

// The root is a directory whose path is empty.
struct FileTree {
  std::span<const TreeEntry> root;
};

// The entry whose path equals the relative `path`, compared component by component (repeated
// "/" and a trailing "/" do not count; a leading "/" makes it absolute, and no entry is); nothing
// when absent. No decoding of any kind: the path is taken as
// it arrives. A directory is found like a file; callers that serve files treat it as absent.
const TreeEntry* find_tree_entry(const FileTree& tree, std::string_view path);

// The content type of a file name's extension: js, css, png, svg, html, txt; anything else
// (or no extension) "application/octet-stream".
std::string_view tree_content_type(std::string_view path);

inline constexpr std::string_view kCacheImmutable = "public, max-age=31536000, immutable";
inline constexpr std::string_view kCacheOneDay = "public, max-age=86400";
inline constexpr std::string_view kCacheRevalidate = "no-cache, must-revalidate";

// The trees the build embeds: the LAN web shell (web.html and its assets) and the display-screen
// application (index.html, its assets, icons and robots.txt).
const FileTree& web_shell_bundle();
const FileTree& screen_app_bundle();

}  // namespace quorel::util
