// The one writer of whole files: what the program keeps outside its data folder's store (keys,
// the initial password, the autostart entry, client.json, the bridge's token) and every file it
// exports. A file is never written in place: the bytes go to a new file of a name nobody can
// guess beside it, which is synced, renamed over the old one, and the folder synced, so a crash
// or a full disk leaves the old file or the new one, never part of one, and no fixed ".tmp" name
// is there for another user to put a link at.
//
//   util::Fd folder(::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
//   // ... judge the folder by its descriptor ...
//   if (auto r = platform::replace_file_at(folder.get(), "keys.json", text, 0600); !r)
//     return std::unexpected(std::strerror(r.error()));
//
// scripts/check-layers refuses a file written anywhere else, but for the places it lists.
#pragma once

#include <expected>
#include <string_view>
#include <sys/types.h>

namespace quorel::platform {

// Replaces `name` in the folder `dirfd` (opened for reading, not O_PATH: it is synced) by `bytes`, the new file of mode `mode` exactly (the
// process's mask does not narrow it). `name` is one component, no "/". On failure the old file is
// left as it was, the new one removed, and the error is the errno of the step that failed. Once
// renamed, a folder that cannot be synced is an error too, unless its file system has no sync for
// folders (EINVAL).
std::expected<void, int> replace_file_at(int dirfd, std::string_view name, std::string_view bytes, mode_t mode);

}  // namespace quorel::platform
