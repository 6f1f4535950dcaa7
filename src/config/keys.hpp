// The installation's keys: configuration, never code. Read from the environment, else from
// keys.json (mode 0600) in the configuration folder; what is missing there is generated once.
#pragma once

#include "util/fd.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::config {

using Key32 = std::array<std::uint8_t, 32>;

struct Keys {
  std::string db_key;                 // SQLCipher passphrase: 64 hexadecimal characters
  Key32 master_key{};                 // seals every stored secret of this installation
  std::optional<Key32> service_key;   // signs requests to the maker's services; no default
};

// The key folder as one start reads it. The folder is opened once, never through a link, and
// judged by that descriptor, as are keys.json and initial-admin-password in it (check_key_folder's
// rule and texts); keys.json is opened from the descriptor, never through a link, judged again by
// what was opened, and read once. Every reader of the start takes its keys from here, and what is
// written goes into this same folder, whatever its name has come to lead to meanwhile (another
// user who may change a folder above it can move a folder of theirs there). A folder that does not
// exist yet is made, private, when the first file is written into it.
//
//   auto folder = config::open_key_folder(*platform::app_config_dir());
//   auto keys = config::read_keys(*folder);             // the environment first, then the file
//   auto signing = cloud::service_signing_key(**folder);  // the same bytes, not a second read
struct KeyFolder {
  std::filesystem::path dir;              // the name it was opened by, for messages
  util::Fd fd;                            // the folder; empty while it does not exist
  std::optional<std::string> keys_text;   // keys.json's bytes as read (or last written); none: no file
};
std::expected<std::shared_ptr<KeyFolder>, std::string> open_key_folder(const std::filesystem::path& config_dir);

// The keys as configured, nothing generated. QUOREL_DB_KEY, QUOREL_MASTER_KEY and
// QUOREL_SERVICE_KEY win over the file. A value that is not 64 hexadecimal characters is an
// error, never replaced. Hex is read in either case; the database key is used in lower case.
struct StoredKeys {
  std::optional<std::string> db_key;
  // The database key as written, when that had upper-case letters: a file created under that
  // form opens only with it.
  std::optional<std::string> db_key_as_written;
  std::optional<Key32> master_key;
  std::optional<Key32> service_key;
  std::filesystem::path file;  // keys.json
  std::shared_ptr<KeyFolder> folder;  // where they were read from, and where generated ones go
};
std::expected<StoredKeys, std::string> read_keys(const std::shared_ptr<KeyFolder>& folder);
// open_key_folder, then read_keys: for what reads the keys once on its own (a tool, a command).
std::expected<StoredKeys, std::string> read_keys(const std::filesystem::path& config_dir);

// Generates the database key and the master key where `keys` has none and the flag asks for
// it, and adds them to keys.json (its other members, as read, kept), written through the one writer
// into the folder the keys were read from. Meant for a new database only: a key generated beside
// an existing one cannot open what it holds.
std::expected<void, std::string> generate_missing_keys(StoredKeys& keys, bool db_key, bool master_key);

// Where a key is read from, for messages: "QUOREL_DB_KEY or db_key in <path of keys.json>".
std::string key_location(const StoredKeys& keys, std::string_view env_name, std::string_view member);

// read_keys, then generate_missing_keys for both: for tools that create a new database.
std::expected<Keys, std::string> load_or_create_keys(const std::filesystem::path& config_dir);

// The initial administrator's password: QUOREL_INITIAL_ADMIN_PASSWORD, else the content of the
// 0600 file "initial-admin-password" in the configuration folder (made 0600 when others may read
// it), generated there when missing. The file is opened from the folder's descriptor, never
// through a link, and judged by what was opened before it is read.
// The log may name the file, never the password.
struct AdminPassword {
  std::string password;
  std::optional<std::filesystem::path> file;  // where it is kept, unless it came from the environment
};
std::expected<AdminPassword, std::string> initial_admin_password(const std::shared_ptr<KeyFolder>& folder);
// The environment, else open_key_folder and the folder's file.
std::expected<AdminPassword, std::string> initial_admin_password(const std::filesystem::path& config_dir);

// The configuration folder, keys.json and initial-admin-password are this user's alone to
// write, by the judge of the user's own (platform/ownership.hpp): one that belongs to another
// user, that is a link (its target's name could be changed under it) or that others may write to
// (the group too, unless it is the user's own) is refused, for its owner or those writers could
// choose the keys a new database is made under or the password an adopted one's "admin" gets. The
// two files must be plain files. A missing folder or file is fine. The text is the one line a
// refused start prints: the folder and why. Nothing is read or changed. open_key_folder judges
// the same way, by the descriptor it then reads from.
std::expected<void, std::string> check_key_folder(const std::filesystem::path& config_dir);

std::string to_hex(const std::uint8_t* data, std::size_t n);
std::optional<Key32> parse_key_hex(std::string_view hex);
bool is_hex64(std::string_view s);

}  // namespace quorel::config
