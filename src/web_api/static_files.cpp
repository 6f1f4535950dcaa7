#include "web_api/static_files.hpp"

#include <string>

namespace quorel::web_api {

namespace {
struct MediaType {
  std::string_view extension;
  std::string_view type;
};
constexpr MediaType kMediaTypes[] = {
    {"html", "text/html"},         {"htm", "text/html"},          {"js", "text/javascript"},
    {"mjs", "text/javascript"},    {"css", "text/css"},           {"json", "application/json"},
    {"map", "application/json"},   {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},          {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},          {"webp", "image/webp"},        {"avif", "image/avif"},
    {"svg", "image/svg+xml"},      {"ico", "image/x-icon"},       {"woff", "font/woff"},
    {"woff2", "font/woff2"},       {"ttf", "font/ttf"},           {"otf", "font/otf"},
    {"txt", "text/plain"},         {"wasm", "application/wasm"},  {"xml", "text/xml"},
    {"pdf", "application/pdf"},    {"mp3", "audio/mpeg"},         {"wav", "audio/wav"},
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const EmbeddedFile* find_file(std::span<const EmbeddedFile> tree, std::string_view rel) {
  for (const auto& f : tree) {
    if (f.path == rel) return &f;
  }
  return nullptr;
}

// Empty components ("a//b") name nothing of their own; the lookup goes component by component.
std::string collapse_empty_components(std::string_view rel) {
  std::string out;
  out.reserve(rel.size());
  for (std::size_t i = 0; i < rel.size(); ++i) {
    if (rel[i] == '/' && (out.empty() || out.back() == '/')) continue;
    out += rel[i];
  }
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

http::Response entry_page(std::span<const EmbeddedFile> tree) {
  const EmbeddedFile* page = find_file(tree, "web.html");
  if (!page) return http::Response::text(404, "web.html missing from embedded bundle");
  http::Response r;
  r.status = 200;
  r.body = std::string(page->bytes);
  r.set_header("content-type", "text/html; charset=utf-8");
  r.set_header("cache-control", "no-cache, must-revalidate");
  return r;
}
}  // namespace

std::string_view media_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += lower(c);
  for (const auto& m : kMediaTypes) {
    if (m.extension == ext) return m.type;
  }
  return "application/octet-stream";
}

http::Response serve_web_shell(std::string_view path, std::span<const EmbeddedFile> tree) {
  std::string_view rel = path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (rel.empty()) return entry_page(tree);
  if (rel.starts_with("api/")) return http::Response::text(404, "not found");
  if (rel.find("..") != std::string_view::npos) return entry_page(tree);

  const EmbeddedFile* file = find_file(tree, collapse_empty_components(rel));
  if (!file) return entry_page(tree);
  http::Response r;
  r.status = 200;
  r.body = std::string(file->bytes);
  r.set_header("content-type", std::string(media_type_for(file->path)));
  r.set_header("cache-control",
               file->path.starts_with("assets/") ? "public, max-age=31536000, immutable" : "public, max-age=86400");
  return r;
}

}  // namespace quorel::web_api
