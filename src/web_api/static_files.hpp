// The web shell: the LAN user interface's files, built into the program and served from memory.
#pragma once

#include "http/message.hpp"
#include "util/file_tree.hpp"

#include <string_view>

namespace quorel::web_api {

// The fallback of the web server: files of the tree by path, the entry page web.html for every
// path that names no file (the page's own routes), 404 "not found" for unknown API paths. Only
// the path of the URI counts, undecoded; lookups never leave the tree. A file's answer carries its
// stored compressed forms, for the transport to pick from.
http::Response serve_web_shell_file(std::string_view path, const util::FileTree& tree = util::web_shell_bundle());

}  // namespace quorel::web_api
