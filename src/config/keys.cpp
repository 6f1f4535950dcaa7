#include "config/keys.hpp"

#include "platform/ownership.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorel::config {

namespace {
constexpr const char* kKeysFile = "keys.json";
constexpr const char* kAdminPasswordFile = "initial-admin-password";

Key32 random_key() {
  Key32 k{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return k;
}
}  // namespace

std::string to_hex(const std::uint8_t* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<Key32> parse_key_hex(std::string_view hex) {
  if (!is_hex64(hex)) return std::nullopt;
  Key32 k{};
  for (std::size_t i = 0; i < 32; ++i) {
    k[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i * 2, 2)), nullptr, 16));
  }
  return k;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content) {
  auto tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string("cannot create ") + tmp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    auto n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = std::string(std::strerror(errno));
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("cannot write " + tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = std::string(std::strerror(errno));
    ::unlink(tmp.c_str());
    return std::unexpected("cannot replace " + path.string() + ": " + err);
  }
  return {};
}

namespace {

std::string lower_hex(std::string_view hex) {
  std::string out(hex);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A secret file of the user's own that others may read is made theirs alone before it is read; one
// that cannot be is an error, not a secret read in the open.
std::expected<void, std::string> keep_private(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return {};
  if (::chmod(file.c_str(), 0600) != 0) {
    return std::unexpected(fmt::format("{} is open to other users (mode {:04o}) and cannot be made private: {}",
                                       file.string(), st.st_mode & 07777, std::strerror(errno)));
  }
  return {};
}

std::expected<nlohmann::json, std::string> read_key_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return nlohmann::json::object();
  if (auto r = keep_private(file); !r) return std::unexpected(r.error());
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto stored = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!stored.is_object()) return std::unexpected(file.string() + " is not a JSON object");
  return stored;
}

}  // namespace

std::expected<void, std::string> check_key_folder(const std::filesystem::path& config_dir) {
  const auto refused = [&](const std::string& why) {
    return std::unexpected(fmt::format("the key folder {} is refused: {}", config_dir.string(), why));
  };
  // The folder may be a link of the user's own to a folder of theirs; the files may be links too.
  const auto folder = platform::look_if_users_own(
      AT_FDCWD, config_dir.c_str(), {.kind = platform::OwnRule::Kind::folder, .follow_link = true});
  if (folder.missing) return {};
  if (folder.unreadable) {
    return std::unexpected(fmt::format("the key folder {} cannot be read: {}", config_dir.string(), *folder.unreadable));
  }
  if (folder.refusal) return refused("it " + *folder.refusal);
  for (const char* name : {kKeysFile, kAdminPasswordFile}) {
    // A link that leads nowhere is read as no file and replaced by a file of its own when written.
    const auto file = platform::look_if_users_own(
        AT_FDCWD, (config_dir / name).c_str(), {.kind = platform::OwnRule::Kind::plain_file, .follow_link = true});
    if (file.missing) continue;
    if (file.unreadable) return refused(fmt::format("its file {} cannot be read: {}", name, *file.unreadable));
    if (file.refusal) return refused(fmt::format("its file {} {}", name, *file.refusal));
  }
  return {};
}

std::expected<StoredKeys, std::string> read_keys(const std::filesystem::path& config_dir) {
  if (auto usable = check_key_folder(config_dir); !usable) return std::unexpected(usable.error());
  StoredKeys keys;
  keys.file = config_dir / kKeysFile;
  auto stored = read_key_file(keys.file);
  if (!stored) return std::unexpected(stored.error());

  auto read = [&](const char* env_name, const char* member) -> std::expected<std::optional<std::string>, std::string> {
    if (auto v = platform::env(env_name); v && !v->empty()) {
      if (!is_hex64(*v)) return std::unexpected(std::string(env_name) + " must be 64 hexadecimal characters");
      return std::optional<std::string>(*v);
    }
    if (stored->contains(member)) {
      const auto& value = (*stored)[member];
      if (!value.is_string() || !is_hex64(value.get<std::string>())) {
        return std::unexpected(std::string(member) + " in " + keys.file.string() + " must be 64 hexadecimal characters");
      }
      return std::optional<std::string>(value.get<std::string>());
    }
    return std::optional<std::string>();
  };

  auto db = read("QUOREL_DB_KEY", "db_key");
  if (!db) return std::unexpected(db.error());
  if (*db) {
    keys.db_key = lower_hex(**db);
    if (*keys.db_key != **db) keys.db_key_as_written = **db;
  }
  auto master = read("QUOREL_MASTER_KEY", "master_key");
  if (!master) return std::unexpected(master.error());
  if (*master) keys.master_key = parse_key_hex(**master);
  auto service = read("QUOREL_SERVICE_KEY", "service_key");
  if (!service) return std::unexpected(service.error());
  if (*service) keys.service_key = parse_key_hex(**service);
  return keys;
}

std::expected<void, std::string> generate_missing_keys(StoredKeys& keys, bool db_key, bool master_key) {
  const bool make_db = db_key && !keys.db_key;
  const bool make_master = master_key && !keys.master_key;
  if (!make_db && !make_master) return {};
  auto stored = read_key_file(keys.file);
  if (!stored) return std::unexpected(stored.error());
  if (make_db) {
    auto k = random_key();
    keys.db_key = to_hex(k.data(), k.size());
    (*stored)["db_key"] = *keys.db_key;
  }
  if (make_master) {
    keys.master_key = random_key();
    (*stored)["master_key"] = to_hex(keys.master_key->data(), keys.master_key->size());
  }
  const auto dir = keys.file.parent_path();
  if (auto r = platform::create_private_dir(dir); !r) return std::unexpected(r.error());
  return write_private_file(keys.file, stored->dump(2) + "\n");
}

std::string key_location(const StoredKeys& keys, std::string_view env_name, std::string_view member) {
  return std::string(env_name) + " or " + std::string(member) + " in " + keys.file.string();
}

std::expected<Keys, std::string> load_or_create_keys(const std::filesystem::path& config_dir) {
  auto stored = read_keys(config_dir);
  if (!stored) return std::unexpected(stored.error());
  if (auto r = generate_missing_keys(*stored, true, true); !r) return std::unexpected(r.error());
  Keys keys;
  keys.db_key = *stored->db_key;
  keys.master_key = *stored->master_key;
  keys.service_key = stored->service_key;
  return keys;
}

std::expected<AdminPassword, std::string> initial_admin_password(const std::filesystem::path& config_dir) {
  if (auto v = platform::env("QUOREL_INITIAL_ADMIN_PASSWORD"); v && !v->empty()) return AdminPassword{*v, std::nullopt};
  if (auto usable = check_key_folder(config_dir); !usable) return std::unexpected(usable.error());
  auto file = config_dir / kAdminPasswordFile;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    if (auto r = keep_private(file); !r) return std::unexpected(r.error());
    std::ifstream in(file, std::ios::binary);
    std::string pw;
    std::getline(in, pw);
    if (!pw.empty()) return AdminPassword{std::move(pw), file};
  }
  // 18 random bytes as 24 URL-safe characters.
  std::array<std::uint8_t, 18> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::unexpected("RAND_bytes failed");
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string pw;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    std::uint32_t v = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
    for (int s = 18; s >= 0; s -= 6) pw.push_back(alphabet[(v >> s) & 63]);
  }
  if (auto r = platform::create_private_dir(config_dir); !r) return std::unexpected(r.error());
  if (auto r = write_private_file(file, pw + "\n"); !r) return std::unexpected(r.error());
  return AdminPassword{std::move(pw), file};
}

}  // namespace quorel::config
