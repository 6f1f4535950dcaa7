#include "desktop/update_install.hpp"

#include "desktop/update_records.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "platform/autostart.hpp"
#include "platform/ownership.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/base64.hpp"
#include "util/calendar.hpp"
#include "util/fd.hpp"
#include "util/outside_text.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorel::desktop {

namespace fs = std::filesystem;

namespace {

const std::string kInstallTarget = log::target("updater::install");

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::string hex_sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  return out;
}

// Writes all of `bytes` to `fd`, then flushes it to the disk.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0;
}

std::optional<std::uint64_t> content_length(const net::Headers& headers) {
  for (const auto& [k, v] : headers) {
    if (k.size() != 14 || strncasecmp(k.c_str(), "content-length", 14) != 0) continue;
    std::uint64_t n = 0;
    if (v.empty()) return std::nullopt;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

// ---- tar (ustar) ----

std::uint64_t octal_field(const char* p, std::size_t n, bool& ok) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
    any = true;
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') ok = false;
  if (!any) ok = false;
  return v;
}

std::string field_text(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// A name inside the package: relative, without "." or ".." steps (a trailing "/" allowed).
std::optional<fs::path> safe_member_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    auto part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::expected<void, std::string> write_member(int dirfd, const char* name, const fs::path& shown, std::string_view bytes,
                                             unsigned mode) {
  int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, (mode & 0755) | 0600);
  if (fd < 0) return std::unexpected(errno_text("create " + shown.string()));
  bool ok = write_all(fd, bytes);
  ::close(fd);
  if (!ok) return std::unexpected(errno_text("write " + shown.string()));
  return {};
}

util::Fd open_folder_at(int dirfd, const char* name) {
  return util::Fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// `make(name)` with a fresh name PREFIX + six letters until one is free (false with EEXIST: taken);
// the name, or none with errno set.
std::optional<std::string> fresh_name(std::string_view prefix, const std::function<bool(const char*)>& make) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += kLetters[::arc4random_uniform(sizeof kLetters - 1)];
    if (make(name.c_str())) return name;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// What an earlier attempt that was killed left in the root: its staged package, its unpack
// folder, its new link. Only while `root_fd`'s lock is held: an update under way holds it.
void remove_leftovers(int root_fd, bool staged_too) {
  auto sweep = [](int dirfd, std::initializer_list<std::string_view> prefixes) {
    int fd = ::dup(dirfd);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      for (auto p : prefixes)
        if (n.starts_with(p) && n.size() > p.size()) names.emplace_back(n);
    }
    ::closedir(dir);
    for (const auto& n : names) platform::remove_tree_at(dirfd, n.c_str());
  };
  if (staged_too)
    sweep(root_fd, {".staged-", ".current-"});
  else
    sweep(root_fd, {".current-"});
  if (auto versions = open_folder_at(root_fd, "versions")) sweep(versions.get(), {".unpack-"});
}

// One failure, one line: what the helper was handed (the version) and the system's texts may hold
// line breaks, written as escapes.
void append_failure_log(int root_fd, const std::string& text) {
  util::Fd fd(::openat(root_fd, std::string(kUpdateFailedLog).c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return;
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  [[maybe_unused]] bool written = write_all(fd.get(), util::utc_text(now) + " " + util::escaped_controls(text) + "\n");
}

// Waits (up to two minutes) for the old process to end so that the new one can take its place.
void wait_for_exit(pid_t pid) {
  if (pid <= 0) return;
  for (int i = 0; i < 1200; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;  // our own child
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

std::expected<UpdatePublicKey, std::string> parse_update_public_key(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  auto bytes = util::base64_decode(text);
  if (!bytes) return std::unexpected(std::string("the update public key is not base64"));
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte head, then the 32 key bytes.
  static constexpr std::uint8_t kSpkiHead[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  UpdatePublicKey key{};
  if (bytes->size() == 32) {
    std::copy(bytes->begin(), bytes->end(), key.begin());
  } else if (bytes->size() == 44 && std::equal(std::begin(kSpkiHead), std::end(kSpkiHead), bytes->begin())) {
    std::copy(bytes->begin() + 12, bytes->end(), key.begin());
  } else {
    return std::unexpected(std::string("the update public key is not an Ed25519 key"));
  }
  return key;
}

std::string update_signed_message(std::string_view target, std::string_view version, std::string_view package) {
  return "quorel-update\n" + std::string(target) + "\n" + std::string(version) + "\n" + hex_sha256(package);
}

std::expected<void, std::string> verify_update_package(const UpdatePublicKey& key, std::string_view version,
                                                       std::string_view running_version, std::string_view package,
                                                       std::string_view signature_b64) {
  return verify_update_digest(key, version, running_version, hex_sha256(package), signature_b64);
}

std::expected<void, std::string> verify_update_digest(const UpdatePublicKey& key, std::string_view version,
                                                      std::string_view running_version, std::string_view sha256_hex,
                                                      std::string_view signature_b64) {
  auto signature = util::base64_decode(signature_b64);
  if (!signature || signature->size() != 64) return std::unexpected(std::string("the release signature is malformed"));
  const auto message =
      "quorel-update\n" + std::string(kUpdateTarget) + "\n" + std::string(version) + "\n" + std::string(sha256_hex);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return std::unexpected(std::string("the update public key cannot be loaded"));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int ok = ctx ? EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) : 0;
  if (ok == 1)
    ok = EVP_DigestVerify(ctx, signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (ok != 1) return std::unexpected(std::string("the package's signature does not verify"));
  // Signed, but an older or the same release: never installed over a newer one.
  if (!update_is_mandatory(running_version, std::string(version)))
    return std::unexpected("version " + std::string(version) + " is not newer than the running " +
                           std::string(running_version));
  return {};
}

std::expected<DownloadedPackage, std::string> download_update_package(
    std::string_view url, const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_piece,
    std::size_t cap, std::optional<std::string> ca_file) {
  if (auto ok = check_feed_url(url); !ok) return std::unexpected("package address: " + ok.error());
  std::optional<net::HttpClient> client;
  try {
    net::HttpClientOptions options;
    options.ca_file = std::move(ca_file);
    options.timeout = std::chrono::hours(1);
    client.emplace(options);
  } catch (const std::exception& e) {
    return std::unexpected("http client: " + std::string(e.what()));
  }
  net::HttpRequest req;
  req.url = std::string(url);
  req.headers.emplace_back("Accept", "application/octet-stream");
  req.max_body = cap;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("sha-256 unavailable"));
  req.on_piece = [&](std::string_view piece, const net::Headers& headers) {
    on_piece(piece.size(), content_length(headers));
    EVP_DigestUpdate(sha.get(), piece.data(), piece.size());
  };
  auto res = client->send(req);
  if (!res) return std::unexpected(res.error().message);
  if (res->status < 200 || res->status > 299)
    return std::unexpected("Download request failed with status: " + std::to_string(res->status));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &len);
  DownloadedPackage out{std::move(res->body), {}};
  out.sha256_hex.reserve(2 * len);
  for (unsigned i = 0; i < len; ++i) out.sha256_hex += fmt::format("{:02x}", digest[i]);
  return out;
}

namespace {

// The root and its versions folder, opened as `root_fd`, judged by the one judge of the user's
// own: another user's root is theirs to update; one of the user's own that others may write to
// is refused with the reason.
std::optional<std::string> refused_root(int root_fd, const fs::path& root) {
  const auto who = platform::effective_owner();
  const platform::OwnRule folder{.kind = platform::OwnRule::Kind::folder};
  auto refused = [&](const std::string& why) { return fmt::format("the install root {} is refused for self-update: {}", root.string(), why); };
  auto look = platform::look_if_users_own_open(root_fd, folder, who);
  if (look.unreadable) return refused("it cannot be looked at: " + *look.unreadable);
  if (!platform::owned_by(look.st, who)) return std::string(kManagedInstall);
  if (look.refusal) return refused("it " + *look.refusal);
  auto versions = platform::look_if_users_own(root_fd, "versions", folder, who);
  if (versions.missing) return std::string(kManagedInstall);
  if (versions.unreadable) return refused("its entry versions cannot be looked at: " + *versions.unreadable);
  if (!platform::owned_by(versions.st, who)) return std::string(kManagedInstall);
  if (versions.refusal) return refused("its entry versions " + *versions.refusal);
  return std::nullopt;
}

// The root of `exe`, opened and judged; with the folders above it, whose entries others must not
// be able to replace (the root among them) between the judgement and the helper's start.
std::expected<std::pair<util::Fd, InstallRoot>, std::string> open_install_root(const fs::path& exe) {
  auto found = platform::install_root_of(exe);
  if (!found) return std::unexpected(std::string(kManagedInstall));
  const auto& root = *found;
  util::Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string(kManagedInstall));
  if (auto why = refused_root(fd.get(), root)) return std::unexpected(*why);
  if (auto above = platform::replaceable_parent(root))
    return std::unexpected(fmt::format(
        "the install root {} is refused for self-update: the folder {} above it is open to other users' writes "
        "without the sticky bit; they could put their own root in its place",
        root.string(), above->string()));
  return std::pair{std::move(fd), InstallRoot{root, exe.parent_path().filename().string()}};
}

}  // namespace

std::expected<InstallRoot, std::string> find_install_root(const fs::path& exe) {
  auto opened = open_install_root(exe);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->second);
}

std::optional<std::string> judge_root_and_sweep_killed_update(const fs::path& exe) {
  if (!platform::install_root_of(exe)) return std::nullopt;  // no root of this updater's
  auto opened = open_install_root(exe);
  if (!opened) return opened.error() == kManagedInstall ? std::nullopt : std::optional(opened.error());
  // An update under way holds the lock, and what it made is its own.
  if (::flock(opened->first.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  remove_leftovers(opened->first.get(), true);
  return std::nullopt;
}

std::expected<fs::path, std::string> stage_update_package(std::string_view package, const fs::path& root) {
  // Inside the root the helper installs into: a shared temporary folder would let another user
  // move the staged folder away and put one of their own in its place.
  std::string tmpl = (root / ".staged-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(errno_text("staging folder"));
  fs::path dir(tmpl);
  auto file = dir / "package.tar";
  std::error_code ec;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    auto text = errno_text("package file");
    fs::remove_all(dir, ec);
    return std::unexpected(text);
  }
  bool ok = write_all(fd, package);
  ::close(fd);
  if (!ok) {
    auto text = errno_text("package file");
    fs::remove_all(dir, ec);
    return std::unexpected(text);
  }
  return file;
}

namespace {
std::expected<std::string, std::string> read_checked_package_at(int dirfd, const char* name, const fs::path& package,
                                                                std::string_view sha256_hex) {
  const std::string not_checked = "the staged package " + package.string() + " is not the package that was checked";
  util::Fd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(errno_text("open the staged package " + package.string()));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("the staged package " + package.string() + " is not a plain file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxUpdatePackage) return std::unexpected(not_checked);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    auto n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("read the staged package " + package.string()));
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxUpdatePackage) return std::unexpected(not_checked);
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (hex_sha256(bytes) != sha256_hex) return std::unexpected(not_checked);
  return bytes;
}
}  // namespace

std::expected<std::string, std::string> read_checked_package(const fs::path& package, std::string_view sha256_hex) {
  return read_checked_package_at(AT_FDCWD, package.c_str(), package, sha256_hex);
}

bool valid_version_folder(std::string_view version) {
  if (version.empty() || version.size() > 64 || version.front() == '.' || version.front() == '-') return false;
  for (char c : version)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '+' || c == '_'))
      return false;
  return true;
}

namespace {

// The folder `rel` names below `dest_fd`, made (0755) where it is missing: a package may name a
// file without an entry for its folder. Never through a link.
std::expected<util::Fd, std::string> folder_below(int dest_fd, const fs::path& rel, const fs::path& shown) {
  util::Fd at(::dup(dest_fd));
  if (!at) return std::unexpected(errno_text("open " + shown.string()));
  auto here = shown;
  for (const auto& part : rel) {
    here /= part;
    if (::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(errno_text("create " + here.string()));
    util::Fd next = open_folder_at(at.get(), part.c_str());
    if (!next) {
      if (errno == ENOTDIR || errno == ELOOP) return std::unexpected("entry " + util::outside_text(here.string()) + " is not a folder");
      return std::unexpected(errno_text("open " + here.string()));
    }
    at = std::move(next);
  }
  return at;
}

// Unpacks into `name` of the open folder `parent_fd`, which must not exist yet.
std::expected<void, std::string> unpack_at(std::string_view data, int parent_fd, const char* name, const fs::path& dest) {
  if (::mkdirat(parent_fd, name, 0755) != 0) return std::unexpected(errno_text("create " + dest.string()));
  util::Fd dest_fd = open_folder_at(parent_fd, name);
  if (!dest_fd) return std::unexpected(errno_text("open " + dest.string()));
  std::size_t pos = 0;
  bool ended = false;
  while (pos + 512 <= data.size()) {
    const char* h = data.data() + pos;
    if (std::all_of(h, h + 512, [](char c) { return c == '\0'; })) {
      ended = true;
      break;
    }
    bool ok = true;
    const auto size = octal_field(h + 124, 12, ok);
    const auto mode = static_cast<unsigned>(octal_field(h + 100, 8, ok));
    const auto checksum = octal_field(h + 148, 8, ok);
    if (!ok) return std::unexpected("malformed entry header at byte " + std::to_string(pos));
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
      sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(h[i]);
    if (sum != checksum) return std::unexpected("bad header checksum at byte " + std::to_string(pos));
    std::string entry = field_text(h, 100);
    if (std::memcmp(h + 257, "ustar", 5) == 0) {
      auto prefix = field_text(h + 345, 155);
      if (!prefix.empty()) entry = prefix + "/" + entry;
    }
    const char type = h[156];
    const std::size_t body = pos + 512;
    const std::size_t next = body + ((size + 511) / 512) * 512;
    if (size > data.size() || next > data.size()) return std::unexpected("truncated entry " + util::outside_text(entry));
    if (type == '5' && (entry == "./" || entry == ".")) {  // the package's own top folder
      pos = next;
      continue;
    }
    auto rel = safe_member_name(entry);
    if (!rel) return std::unexpected("refused entry name " + util::outside_text(entry));
    if (type == '5') {
      auto made = folder_below(dest_fd.get(), *rel, dest);
      if (!made) return std::unexpected(made.error());
    } else if (type == '0' || type == '\0') {
      auto folder = folder_below(dest_fd.get(), rel->parent_path(), dest);
      if (!folder) return std::unexpected(folder.error());
      if (auto w = write_member(folder->get(), rel->filename().c_str(), dest / *rel, data.substr(body, size), mode); !w)
        return w;
    } else {
      // Links, devices, pipes and extension headers have no place in a package.
      return std::unexpected("refused entry " + util::outside_text(entry) + " of type '" +
                             std::string(1, type >= 32 && type < 127 ? type : '?') + "'");
    }
    pos = next;
  }
  if (!ended) return std::unexpected(std::string("the package ends without its end marker"));
  struct stat st{};
  if (::fstatat(dest_fd.get(), std::string(kProgramFile).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & S_IXUSR) == 0)
    return std::unexpected("the package holds no executable " + std::string(kProgramFile));
  return {};
}

}  // namespace

std::expected<void, std::string> unpack_update_package(std::string_view data, const fs::path& dest) {
  const auto parent = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
  util::Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return std::unexpected(errno_text("create " + dest.string()));
  return unpack_at(data, parent_fd.get(), dest.filename().c_str(), dest);
}

std::optional<std::expected<ApplyUpdateArgs, std::string>> parse_apply_update_args(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "--apply-update") return std::nullopt;
  ApplyUpdateArgs out;
  bool has_version = false, has_root = false, has_pid = false, has_sha = false;
  auto fail = [](std::string text) { return std::optional(std::expected<ApplyUpdateArgs, std::string>(std::unexpected(std::move(text)))); };
  if (args.size() < 3) return fail("--apply-update needs the package");
  out.package = args[2];
  for (std::size_t i = 3; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--") {
      out.program_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (i + 1 >= args.size()) return fail(a + " needs a value");
    const auto& v = args[++i];
    if (a == "--sha256") {
      if (v.size() != 64 || !std::all_of(v.begin(), v.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
          }))
        return fail("--sha256 needs the package's SHA-256 as 64 lower-case hex digits");
      out.sha256_hex = v;
      has_sha = true;
    } else if (a == "--version") {
      out.version = v;
      has_version = true;
    } else if (a == "--root") {
      out.root = v;
      has_root = true;
    } else if (a == "--wait-pid") {
      try {
        out.wait_pid = static_cast<pid_t>(std::stol(v));
      } catch (...) {
        return fail("--wait-pid needs a process id");
      }
      has_pid = true;
    } else {
      return fail("unknown argument " + a);
    }
  }
  if (!has_sha || !has_version || !has_root || !has_pid)
    return fail("--apply-update needs --sha256, --version, --root and --wait-pid");
  return std::optional(std::expected<ApplyUpdateArgs, std::string>(std::move(out)));
}

std::expected<void, std::string> start_detached(const fs::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Nothing waits for it and it outlives this process; it starts as a fresh start of the user's
  // would, so the version it starts records the user's mask, not the program's 077.
  auto started = platform::spawn_for_user(exe, argv, {.detached = true});
  if (!started) return std::unexpected("start " + exe.string() + ": " + started.error());
  return {};
}

namespace {

// The version `current` names, when it is a link of the form this updater writes.
std::optional<std::string> current_version_at(int root_fd) {
  char buf[256];
  const auto n = ::readlinkat(root_fd, "current", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  const std::string_view target(buf, static_cast<std::size_t>(n));
  if (!target.starts_with("versions/")) return std::nullopt;
  std::string version(target.substr(9));
  if (!valid_version_folder(version)) return std::nullopt;
  return version;
}

// Starts the version `current` names now, from the open root: its folder is opened below the
// root's descriptor and the program started inside it, so no name is looked up again.
std::expected<void, std::string> start_current(int root_fd, const fs::path& root, const std::vector<std::string>& args) {
  const auto shown = root / "current" / kProgramFile;
  auto version = current_version_at(root_fd);
  if (!version) return std::unexpected("start " + shown.string() + ": no current link");
  util::Fd versions = open_folder_at(root_fd, "versions");
  util::Fd folder = versions ? open_folder_at(versions.get(), version->c_str()) : util::Fd();
  if (!folder) return std::unexpected(errno_text("start " + shown.string()));
  std::vector<std::string> argv{shown.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = platform::spawn_for_user(fs::path(".") / kProgramFile, argv, {.detached = true, .dir_fd = folder.get()});
  if (!started) return std::unexpected("start " + shown.string() + ": " + started.error());
  return {};
}

}  // namespace

std::expected<UpdateApplied, std::string> apply_update(const ApplyUpdateArgs& args) {
  // The root is opened once, before the wait, and everything after works from that descriptor:
  // whatever is put in the place of its name meanwhile is neither written to nor started.
  util::Fd root(::open(args.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(errno_text("open the install root " + args.root.string()));
  if (auto why = refused_root(root.get(), args.root)) return std::unexpected(*why);
  // One update at a time in a root; a start sweeps leftovers only when none holds it.
  while (::flock(root.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  wait_for_exit(args.wait_pid);

  // The staged package's folder, which must be one of the root's own.
  const auto staged_dir = args.package.parent_path();
  const bool staged_in_root = staged_dir.parent_path() == args.root && !staged_dir.filename().empty() &&
                              staged_dir.filename() != "." && staged_dir.filename() != ".." &&
                              staged_dir.filename() != "versions";
  auto drop_staged = [&] {
    if (staged_in_root) platform::remove_tree_at(root.get(), staged_dir.filename().c_str());
  };
  auto restart_current = [&] { return start_current(root.get(), args.root, args.program_args); };
  // Released before a version starts, so that its start may sweep what a killed update left.
  auto release = [&] { ::flock(root.get(), LOCK_UN); };
  auto fail = [&](std::string text) -> std::expected<UpdateApplied, std::string> {
    append_failure_log(root.get(), "update to " + args.version + " failed: " + text);
    log::error(kInstallTarget, "update failed", {{"error", text}});
    drop_staged();
    release();
    if (auto started = restart_current(); !started) text += "; restarting the old version failed: " + started.error();
    return std::unexpected(text);
  };
  if (!valid_version_folder(args.version)) return fail("not a version name: " + util::outside_text(args.version));
  const auto running = current_version_at(root.get());
  if (!running) return fail("no current link under " + args.root.string());
  // Under the lock nothing of another update is under way: what such a one left is swept.
  remove_leftovers(root.get(), false);
  // The version is in place: what is staged goes, and the version starts.
  auto finish = [&](UpdateApplied applied, const char* said, const char* logged) -> std::expected<UpdateApplied, std::string> {
    drop_staged();
    release();
    log::info(kInstallTarget, logged, {{"version", args.version}});
    if (auto started = restart_current(); !started) {
      append_failure_log(root.get(), "update to " + args.version + " " + said + ", start failed: " + started.error());
      return std::unexpected(started.error());
    }
    return applied;
  };
  // Another update got there first.
  if (*running == args.version) return finish(UpdateApplied::already_installed, "installed already", "version installed already");
  if (!staged_in_root)
    return fail("the staged package " + args.package.string() + " is not in the install root " + args.root.string());
  util::Fd staged = open_folder_at(root.get(), staged_dir.filename().c_str());
  if (!staged) return fail(errno_text("open the staged package " + args.package.string()));

  // The bytes that are unpacked are the ones just hashed: the file is not read again.
  auto package = read_checked_package_at(staged.get(), args.package.filename().c_str(), args.package, args.sha256_hex);
  if (!package) return fail(package.error());

  const auto versions_shown = args.root / "versions";
  util::Fd versions = open_folder_at(root.get(), "versions");
  if (!versions) return fail(errno_text("open " + versions_shown.string()));
  auto unpack_name = fresh_name(".unpack-", [&](const char* n) { return ::mkdirat(versions.get(), n, 0700) == 0; });
  if (!unpack_name) return fail(errno_text("unpack folder"));
  util::Fd unpack_parent = open_folder_at(versions.get(), unpack_name->c_str());
  auto drop_unpack = [&] { platform::remove_tree_at(versions.get(), unpack_name->c_str()); };
  if (!unpack_parent) {
    auto text = errno_text("unpack folder");
    drop_unpack();
    return fail(text);
  }
  if (auto u = unpack_at(*package, unpack_parent.get(), "v", versions_shown / *unpack_name / "v"); !u) {
    drop_unpack();
    return fail(u.error());
  }
  // A folder of an earlier, unfinished attempt at the same version is replaced; the running
  // version's folder is never touched (it is older than this one).
  platform::remove_tree_at(versions.get(), args.version.c_str());
  if (::renameat(unpack_parent.get(), "v", versions.get(), args.version.c_str()) != 0) {
    auto text = errno_text("move into " + (versions_shown / args.version).string());
    drop_unpack();
    return fail(text);
  }
  drop_unpack();

  // The switch: a new link beside `current`, renamed over it in one step.
  const auto link_target = "versions/" + args.version;
  auto link_name =
      fresh_name(".current-", [&](const char* n) { return ::symlinkat(link_target.c_str(), root.get(), n) == 0; });
  if (!link_name) return fail(errno_text("link"));
  if (::renameat(root.get(), link_name->c_str(), root.get(), "current") != 0) {
    auto text = errno_text("switch current");
    ::unlinkat(root.get(), link_name->c_str(), 0);
    return fail(text);
  }
  return finish(UpdateApplied::installed, "installed", "update installed");
}

std::expected<void, std::string> download_and_install(const UpdaterConfig& config, std::string_view running_version,
                                                      const InstallHooks& hooks) {
  auto offer = check_feed(config, running_version);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return std::unexpected(std::string("no_update_available"));
  const std::string prefix = "download_and_install: ";
  auto key = parse_update_public_key(config.public_key);
  if (!key) return std::unexpected(prefix + key.error());
  // Nothing is fetched for a copy this updater cannot replace.
  auto root = find_install_root(hooks.exe);
  if (!root) return std::unexpected(prefix + root.error());
  const auto& release = **offer;
  if (!release.package_url) return std::unexpected(prefix + "the feed names no package");
  if (!release.signature) return std::unexpected(prefix + "the feed gives no signature");

  auto package = download_update_package(
      *release.package_url,
      [&](std::size_t piece, std::optional<std::uint64_t> total) {
        if (!hooks.emit) return;
        auto payload = fmt::format(R"({{"chunk":{},"total":{}}})", piece, total ? std::to_string(*total) : "null");
        try {
          hooks.emit(kUpdateProgressEvent, std::move(payload));
        } catch (...) {
          // a lost progress event does not stop the download
        }
      },
      kMaxUpdatePackage, config.ca_file);
  if (!package) return std::unexpected(prefix + package.error());
  if (hooks.emit) {
    try {
      hooks.emit(kUpdateReadyEvent, "null");
    } catch (...) {
    }
  }
  if (auto ok = verify_update_digest(*key, release.version, running_version, package->sha256_hex, *release.signature);
      !ok)
    return std::unexpected(prefix + ok.error());
  if (!valid_version_folder(release.version))
    return std::unexpected(prefix + "not a version name: " + util::outside_text(release.version));
  auto staged = stage_update_package(package->bytes, root->root);
  if (!staged) return std::unexpected(prefix + staged.error());
  package->bytes.clear();
  package->bytes.shrink_to_fit();

  ApplyUpdateArgs args{*staged, package->sha256_hex, release.version, root->root, ::getpid(), {}};
  auto launched = hooks.launch_helper ? hooks.launch_helper(args)
                                     : std::expected<void, std::string>(std::unexpected(std::string("no installer")));
  if (launched) return {};  // the helper owns the staged package now; the program is ending
  std::error_code ec;
  fs::remove_all(staged->parent_path(), ec);
  return std::unexpected(prefix + launched.error());
}

}  // namespace quorel::desktop
