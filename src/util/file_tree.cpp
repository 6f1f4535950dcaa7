#include "util/file_tree.hpp"

namespace quorel::util {

namespace {

// The next non-empty component of `p` from `pos`, or an empty view at the end.
std::string_view next_component(std::string_view p, std::size_t& pos) {
  while (pos < p.size() && p[pos] == '/') ++pos;
  std::size_t start = pos;
  while (pos < p.size() && p[pos] != '/') ++pos;
  return p.substr(start, pos - start);
}

bool same_path(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    auto ca = next_component(a, i);
    auto cb = next_component(b, j);
    if (ca != cb) return false;
    if (ca.empty()) return true;
  }
}

const TreeEntry* search(std::span<const TreeEntry> entries, std::string_view path) {
  for (const auto& e : entries) {
    if (same_path(e.path, path)) return &e;
    if (e.kind == TreeEntry::Kind::directory) {
      if (const TreeEntry* found = search(e.entries, path)) return found;
    }
  }
  return nullptr;
}

}  // namespace

const TreeEntry* find_tree_entry(const FileTree& tree, std::string_view path) {
  // An absolute path has a root component that no relative entry path has; the root itself has
  // the empty path but is no entry of its own.
  if (path.starts_with('/')) return nullptr;
  std::size_t pos = 0;
  if (next_component(path, pos).empty()) return nullptr;
  return search(tree.root, path);
}

std::string_view tree_content_type(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "html") return "text/html";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace quorel::util
