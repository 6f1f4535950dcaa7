// The one writer of whole files: what the program keeps outside its data folder's store (keys,
// the initial password, the autostart entry, client.json, the bridge's token) and every file it
// exports. A file is never written in place: the bytes go to a new file beside it that has no
// name until it is whole (O_TMPFILE), which is synced, given the name (or renamed over the old
// one), and the folder synced, so a crash or a full disk leaves the old file or the new one,
// never part of one, and no fixed ".tmp" name is there for another user to put a link at.
// Where the file system makes no nameless file, the new file is named ".NAME.quorel-new-XXXXXXXXXX"
// until the rename; what a killed write leaves of that form is removed by the next write of NAME
// and, in the data and key folders, by the next start.
//
//   util::Fd folder(::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
//   // ... judge the folder by its descriptor ...
//   if (auto r = platform::replace_file_at(folder.get(), "keys.json", text, 0600); !r)
//     return std::unexpected(std::strerror(r.error()));
//
// scripts/check-layers refuses a file written anywhere else, but for the places it lists.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorel::platform {

// EINVAL for a name or path that cannot be written as named: one holding a NUL byte, which every
// system call takes for its end (".../keep.xlsx\0.txt" would write keep.xlsx). The writer asks it
// before it opens anything; a caller that looks at a path itself before writing to it asks it
// before that look.
std::expected<void, int> check_writable_name(std::string_view path);

// How the new file is made before it takes its name. `nameless_first` is what every write does;
// `named` takes the road of a file system without nameless files at once, so that road can be
// tried anywhere.
enum class NewFile { nameless_first, named };

// Replaces `name` in the folder `dirfd` (opened for reading, not O_PATH: it is synced) by `bytes`, the new file of mode `mode` exactly (the
// process's mask does not narrow it). `name` is one component, no "/". On failure the old file is
// left as it was, the new one removed, and the error is the errno of the step that failed. Once
// named, a folder that cannot be synced is an error too, unless its file system has no sync for
// folders (EINVAL). What killed writes of `name` left beside it is removed first.
std::expected<void, int> replace_file_at(int dirfd, std::string_view name, std::string_view bytes, mode_t mode,
                                         NewFile how = NewFile::nameless_first);

// replace_file_at in the folder of `path` as named now (a relative path: from the working folder).
std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// A file readable only by its owner (0600), through replace_file; the error is
// "cannot write PATH: WHY".
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content);

// Whether `entry` has the form of the writer's named new files: of the file `name` when one is
// given (whose long names the form cuts), else of any file.
bool is_new_file_name(std::string_view entry, std::string_view name = {});

// Removes from the folder `dirfd` what killed writes left: the entries of the named new files'
// form (of the file `name` when one is given) that are regular files of the user's own with one
// link, judged by what was opened (never through a link), and that no write holds now. Anything
// else is left alone; so is what cannot be looked at or removed. The number removed.
std::size_t sweep_new_files_at(int dirfd, std::string_view name = {});

// sweep_new_files_at in the folder `dir`, for the start: none when there is no such folder.
std::size_t sweep_new_files(const std::filesystem::path& dir);

}  // namespace quorel::platform
