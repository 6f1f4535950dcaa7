#include "web_api/static_files.hpp"

#include <string>

namespace quorel::web_api {

namespace {

const util::TreeEntry* find_file(const util::FileTree& tree, std::string_view rel) {
  const util::TreeEntry* e = util::find_tree_entry(tree, rel);
  return e && e->kind == util::TreeEntry::Kind::file ? e : nullptr;
}

http::Response web_shell_page(const util::FileTree& tree) {
  const util::TreeEntry* page = find_file(tree, "web.html");
  if (!page) return http::Response::text(404, "web.html missing from embedded bundle");
  http::Response r;
  r.status = 200;
  r.body = std::string(page->contents);
  r.stored = {page->gzip, page->br};
  r.set_header("content-type", "text/html; charset=utf-8");
  r.set_header("cache-control", std::string(util::kCacheRevalidate));
  return r;
}

}  // namespace

http::Response serve_web_shell_file(std::string_view path, const util::FileTree& tree) {
  std::string_view rel = path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (rel.empty()) return web_shell_page(tree);
  if (rel.starts_with("api/")) return http::Response::text(404, "not found");
  if (rel.find("..") != std::string_view::npos) return web_shell_page(tree);

  const util::TreeEntry* file = find_file(tree, rel);
  if (!file) return web_shell_page(tree);
  http::Response r;
  r.status = 200;
  r.body = std::string(file->contents);
  r.stored = {file->gzip, file->br};
  r.set_header("content-type", std::string(util::tree_content_type(file->path)));
  r.set_header("cache-control",
               std::string(rel.starts_with("assets/") ? util::kCacheImmutable : util::kCacheOneDay));
  return r;
}

}  // namespace quorel::web_api
