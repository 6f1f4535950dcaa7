// Finding a file of an embedded tree by the path a request names: a depth-first walk comparing
// whole paths part by part, as the file systems of the web app's authors do.
#pragma once

#include "util/file_tree.hpp"

#include <span>
#include <string_view>

namespace quorel::lan_server {

// Part by part: "/" and "\" both separate, repeated and trailing separators do not count, a "."
// part counts only at the very start, ".." is a part of its own; parts compare byte by byte.
bool bundle_path_equal(std::string_view a, std::string_view b);

// The first entry (directory or file) whose path equals `path`, depth first; nothing when absent.
const util::TreeEntry* get_entry(std::span<const util::TreeEntry> directory, std::string_view path);
// The entry get_entry finds when it is a file.
const util::TreeEntry* get_file(std::span<const util::TreeEntry> directory, std::string_view path);

}  // namespace quorel::lan_server
