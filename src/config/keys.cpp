#include "config/keys.hpp"

#include "platform/file_write.hpp"
#include "platform/ownership.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

namespace {

std::string lower_hex(std::string_view hex) {
  std::string out(hex);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The folder and its files are judged without following a link: a link's target is a name, and
// what a name leads to can change between the look and the use.
constexpr platform::OwnRule kFolderRule{.kind = platform::OwnRule::Kind::folder};
constexpr platform::OwnRule kFileRule{.kind = platform::OwnRule::Kind::plain_file};

std::string refused_text(const std::filesystem::path& dir, const std::string& why) {
  return fmt::format("the key folder {} is refused: {}", dir.string(), why);
}

std::string unreadable_text(const std::filesystem::path& dir, const std::string& why) {
  return fmt::format("the key folder {} cannot be read: {}", dir.string(), why);
}

// The folder opened (never through a link) and judged by its descriptor, with what it holds
// judged by one look each from it: an empty descriptor when there is no folder.
std::expected<util::Fd, std::string> open_judged_folder(const std::filesystem::path& dir) {
  util::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return util::Fd{};
    // A link or no folder: the judge's own words say which, and whose.
    const auto look = platform::look_if_users_own(AT_FDCWD, dir.c_str(), kFolderRule);
    if (look.refusal) return std::unexpected(refused_text(dir, "it " + *look.refusal));
    return std::unexpected(unreadable_text(dir, std::strerror(err)));
  }
  const auto folder = platform::look_if_users_own_open(fd.get(), kFolderRule);
  if (folder.unreadable) return std::unexpected(unreadable_text(dir, *folder.unreadable));
  if (folder.refusal) return std::unexpected(refused_text(dir, "it " + *folder.refusal));
  for (const char* name : {kKeysFile, kAdminPasswordFile}) {
    const auto file = platform::look_if_users_own(fd.get(), name, kFileRule);
    if (file.missing) continue;
    if (file.unreadable) return std::unexpected(refused_text(dir, fmt::format("its file {} cannot be read: {}", name, *file.unreadable)));
    if (file.refusal) return std::unexpected(refused_text(dir, fmt::format("its file {} {}", name, *file.refusal)));
  }
  return fd;
}

// The content of `name` in the judged folder, opened from its descriptor (never through a link)
// and judged again by what was opened; none when there is no such file. A file of the user's own
// that others may read is made theirs alone before it is read; one that cannot be is an error,
// not a secret read in the open.
std::expected<std::optional<std::string>, std::string> read_secret_file(const KeyFolder& folder, const char* name) {
  if (!folder.fd) return std::optional<std::string>();
  const auto shown = folder.dir / name;
  util::Fd fd(::openat(folder.fd.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    const int err = errno;
    const auto look = platform::look_if_users_own(folder.fd.get(), name, kFileRule);
    if (look.refusal) return std::unexpected(refused_text(folder.dir, fmt::format("its file {} {}", name, *look.refusal)));
    return std::unexpected(refused_text(folder.dir, fmt::format("its file {} cannot be read: {}", name, std::strerror(err))));
  }
  const auto look = platform::look_if_users_own_open(fd.get(), kFileRule);
  if (look.unreadable) {
    return std::unexpected(refused_text(folder.dir, fmt::format("its file {} cannot be read: {}", name, *look.unreadable)));
  }
  if (look.refusal) return std::unexpected(refused_text(folder.dir, fmt::format("its file {} {}", name, *look.refusal)));
  if ((look.st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
    return std::unexpected(fmt::format("{} is open to other users (mode {:04o}) and cannot be made private: {}",
                                       shown.string(), look.st.st_mode & 07777, std::strerror(errno)));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const auto n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("cannot read {}: {}", shown.string(), std::strerror(errno)));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

// keys.json as read, an empty object when there is none.
std::expected<nlohmann::json, std::string> stored_keys_json(const KeyFolder& folder) {
  if (!folder.keys_text) return nlohmann::json::object();
  auto stored = nlohmann::json::parse(*folder.keys_text, nullptr, false);
  if (!stored.is_object()) return std::unexpected((folder.dir / kKeysFile).string() + " is not a JSON object");
  return stored;
}

// The folder, made (with its missing parents) when it does not exist yet, opened and judged as at
// the start; it is made the user's alone (0700) before anything is written into it.
std::expected<void, std::string> ensure_private_folder(KeyFolder& folder) {
  if (!folder.fd) {
    std::error_code ec;
    if (folder.dir.has_parent_path()) std::filesystem::create_directories(folder.dir.parent_path(), ec);
    if (!ec && ::mkdir(folder.dir.c_str(), 0700) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
    }
    if (ec) return std::unexpected("cannot create the folder " + folder.dir.string() + ": " + ec.message());
    auto opened = open_judged_folder(folder.dir);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::unexpected("cannot create the folder " + folder.dir.string() + ": " + std::strerror(ENOENT));
    folder.fd = std::move(*opened);
  }
  struct stat st {};
  if (::fstat(folder.fd.get(), &st) != 0) {
    return std::unexpected(unreadable_text(folder.dir, std::strerror(errno)));
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(folder.fd.get(), 0700) != 0) {
    return std::unexpected("cannot restrict the folder " + folder.dir.string() + " to its owner: " + std::strerror(errno));
  }
  return {};
}

std::expected<void, std::string> write_into(KeyFolder& folder, const char* name, const std::string& text) {
  if (auto r = ensure_private_folder(folder); !r) return r;
  if (auto r = platform::replace_file_at(folder.fd.get(), name, text, 0600); !r) {
    return std::unexpected("cannot write " + (folder.dir / name).string() + ": " + std::strerror(r.error()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_key_folder(const std::filesystem::path& config_dir) {
  auto fd = open_judged_folder(config_dir);
  if (!fd) return std::unexpected(fd.error());
  return {};
}

std::expected<std::shared_ptr<KeyFolder>, std::string> open_key_folder(const std::filesystem::path& config_dir) {
  auto fd = open_judged_folder(config_dir);
  if (!fd) return std::unexpected(fd.error());
  auto folder = std::make_shared<KeyFolder>(KeyFolder{config_dir, std::move(*fd), std::nullopt});
  auto text = read_secret_file(*folder, kKeysFile);
  if (!text) return std::unexpected(text.error());
  folder->keys_text = std::move(*text);
  return folder;
}

std::expected<StoredKeys, std::string> read_keys(const std::filesystem::path& config_dir) {
  auto folder = open_key_folder(config_dir);
  if (!folder) return std::unexpected(folder.error());
  return read_keys(*folder);
}

std::expected<StoredKeys, std::string> read_keys(const std::shared_ptr<KeyFolder>& folder) {
  StoredKeys keys;
  keys.folder = folder;
  keys.file = folder->dir / kKeysFile;
  auto stored = stored_keys_json(*folder);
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
  if (!keys.folder) return std::unexpected("no key folder to write " + keys.file.string() + " into");
  auto stored = stored_keys_json(*keys.folder);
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
  auto text = stored->dump(2) + "\n";
  if (auto r = write_into(*keys.folder, kKeysFile, text); !r) return r;
  keys.folder->keys_text = std::move(text);
  return {};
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
  auto folder = open_key_folder(config_dir);
  if (!folder) return std::unexpected(folder.error());
  return initial_admin_password(*folder);
}

std::expected<AdminPassword, std::string> initial_admin_password(const std::shared_ptr<KeyFolder>& folder) {
  if (auto v = platform::env("QUOREL_INITIAL_ADMIN_PASSWORD"); v && !v->empty()) return AdminPassword{*v, std::nullopt};
  const auto file = folder->dir / kAdminPasswordFile;
  auto stored = read_secret_file(*folder, kAdminPasswordFile);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    std::string pw = (*stored)->substr(0, (*stored)->find('\n'));
    OPENSSL_cleanse((*stored)->data(), (*stored)->size());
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
  std::string text = pw + "\n";
  auto written = write_into(*folder, kAdminPasswordFile, text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!written) return std::unexpected(written.error());
  return AdminPassword{std::move(pw), file};
}

}  // namespace quorel::config
