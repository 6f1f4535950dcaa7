// The installation's keys: configuration, never code. Read from the environment, else from
// keys.json (mode 0600) in the configuration folder; what is missing there is generated once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quorel::config {

using Key32 = std::array<std::uint8_t, 32>;

struct Keys {
  std::string db_key;                 // SQLCipher passphrase: 64 hexadecimal characters
  Key32 master_key{};                 // seals every stored secret of this installation
  std::optional<Key32> service_key;   // signs requests to the maker's services; no default
};

// QUOREL_DB_KEY, QUOREL_MASTER_KEY and QUOREL_SERVICE_KEY win over the file. A database key or
// master key found in neither place is generated at random and written to the file.
// A value that is not 64 hexadecimal characters is an error, never replaced.
std::expected<Keys, std::string> load_or_create_keys(const std::filesystem::path& config_dir);

// The initial administrator's password: QUOREL_INITIAL_ADMIN_PASSWORD, else the content of the
// 0600 file "initial-admin-password" in the configuration folder, generated there when missing.
// The log may name the file, never the password.
std::expected<std::string, std::string> initial_admin_password(const std::filesystem::path& config_dir);

std::string to_hex(const std::uint8_t* data, std::size_t n);
std::optional<Key32> parse_key_hex(std::string_view hex);
bool is_hex64(std::string_view s);

// Writes a file readable only by its owner, replacing it atomically.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace quorel::config
