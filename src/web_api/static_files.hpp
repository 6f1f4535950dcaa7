// The web shell: the LAN user interface's files, built into the program and served from memory.
#pragma once

#include "http/message.hpp"

#include <span>
#include <string_view>

namespace quorel::web_api {

// One file of the embedded tree, by its path relative to the tree's root ("web.html",
// "assets/index-3f2a.js").
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// The web shell's tree: the entry page web.html, hashed scripts and styles under assets/, and a
// few root files.
std::span<const EmbeddedFile> web_shell_bundle();

// The media type of a file name's extension; "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view path);

// The fallback of the web server: files of the tree by path, the entry page for every path that
// names no file (the page's own routes), 404 "not found" for unknown API paths. Only the path of
// the URI counts; lookups never leave the tree.
http::Response serve_web_shell(std::string_view path, std::span<const EmbeddedFile> tree = web_shell_bundle());

}  // namespace quorel::web_api
