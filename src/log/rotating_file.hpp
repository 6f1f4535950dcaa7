// The small logs of their own that the program keeps beside its main log (the window's debug
// log, the screens' diagnostic reports, the started browser's output): each is appended to and
// kept to a size by moving it aside to "<name>.1", the one older generation, replaced each time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorel::log {

struct RotatingFile {
  std::filesystem::path path;
  // A file of this many bytes or more is moved to "<path>.1" before the next append.
  std::uintmax_t rotate_at = 0;
};

// "<path>.1": where the file goes once it has reached its size.
std::filesystem::path older_generation(const std::filesystem::path& path);

// Appends `text` whole, after moving the file aside when it has reached its size. The folder must
// exist. The file is made with mode 0600, and only a regular file is written: a link at its place
// could point the appends at any file the program may write, and a pipe would hold the writer.
// The check of the size, the move and the append are one step for every writer of the program,
// so two appends at the size move the file once. The error says which step failed and why.
std::expected<void, std::string> append_rotating(const RotatingFile& file, std::string_view text);

// For a writer that holds the file open (a started program's output goes on to it): moves the
// file aside as an append would, then opens it for appending under the same rules (and
// close-on-exec). The descriptor is the caller's to close; writes through it rotate nothing.
std::expected<int, std::string> open_rotating(const RotatingFile& file);

}  // namespace quorel::log
