#include "platform/single_instance.hpp"

#include "log/log.hpp"
#include "platform/ownership.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/fd.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quorel::platform {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr auto kPeerTimeout = std::chrono::seconds(2);

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

using util::Fd;

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto& s = path.native();
  if (s.size() >= sizeof(addr.sun_path)) return std::unexpected("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

void set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPeerTimeout).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  std::string out = cwd;
  out.push_back('\0');
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::pair<std::vector<std::string>, std::string> decode(const std::string& msg) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos < msg.size()) {
    auto end = msg.find('\0', pos);
    if (end == std::string::npos) end = msg.size();
    parts.push_back(msg.substr(pos, end - pos));
    pos = end + 1;
  }
  std::string cwd;
  if (!parts.empty()) {
    cwd = std::move(parts.front());
    parts.erase(parts.begin());
  }
  return {std::move(parts), std::move(cwd)};
}

class Primary final : public SingleInstance {
 public:
  Primary(Fd lock, Fd listener, std::filesystem::path socket, SecondStartCallback cb, bool remove_dir)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_(std::move(socket)),
        cb_(std::move(cb)),
        remove_dir_(remove_dir) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      wake_r_ = Fd(p[0]);
      wake_w_ = Fd(p[1]);
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~Primary() override {
    if (wake_w_) {
      char c = 1;
      [[maybe_unused]] auto n = ::write(wake_w_.get(), &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // What this copy made goes with it: the socket, then the lock file while the lock is still
    // held (a start that opened it meanwhile finds it gone once it gets the lock, and tries
    // again), then the folder when it was made for us and nothing else is left in it.
    ::unlink(socket_.c_str());
    auto lock_path = socket_;
    lock_path += ".lock";
    ::unlink(lock_path.c_str());
    lock_.reset();
    if (remove_dir_) ::rmdir(socket_.parent_path().c_str());
  }
  const std::filesystem::path& socket_path() const override { return socket_; }

 private:
  void loop() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_r_.get(), POLLIN, 0}};
      int n = ::poll(fds, wake_r_ ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (wake_r_ && (fds[1].revents != 0)) return;
      if (fds[0].revents & POLLIN) serve_one();
    }
  }

  void serve_one() {
    Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) return;
    // Only the same user may hand a start over; the folder is private too, this is the second lock.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
    set_timeouts(conn.get());
    std::string msg;
    char buf[4096];
    for (;;) {
      auto r = ::read(conn.get(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      msg.append(buf, static_cast<std::size_t>(r));
      if (msg.size() > kMaxMessage) return;
    }
    char ack = 1;
    [[maybe_unused]] auto w = ::write(conn.get(), &ack, 1);
    conn.reset();
    auto [args, cwd] = decode(msg);
    if (cb_) cb_(args, cwd);
  }

  Fd lock_;
  Fd listener_;
  std::filesystem::path socket_;
  SecondStartCallback cb_;
  bool remove_dir_ = false;
  Fd wake_r_, wake_w_;
  std::thread thread_;
};

// The process on the other end of a connected socket (the one that listens), when it can be told.
std::optional<long> peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  return static_cast<long>(cred.pid);
}

// Hands this start over to the running copy; answers whether it took it. `running_pid` gets the
// running copy's process once it is reached.
std::expected<void, std::string> hand_over(const std::filesystem::path& socket, const std::string& message,
                                           std::optional<long>& running_pid) {
  auto addr = socket_address(socket);
  if (!addr) return std::unexpected(addr.error());
  // The running copy may hold the lock a moment before it listens.
  auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
  std::string last;
  for (;;) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return std::unexpected(errno_text("socket"));
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      // This start's folder and arguments go to a copy of this user only.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        return std::unexpected("the socket " + socket.string() + " is not held by a copy of this user");
      }
      running_pid = peer_pid(s.get());
      set_timeouts(s.get());
      std::size_t off = 0;
      while (off < message.size()) {
        auto w = ::send(s.get(), message.data() + off, message.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return std::unexpected(errno_text("send"));
        off += static_cast<std::size_t>(w);
      }
      ::shutdown(s.get(), SHUT_WR);
      char ack = 0;
      auto r = ::read(s.get(), &ack, 1);
      if (r == 1) return {};
      return std::unexpected("the running copy did not confirm the hand-over");
    }
    last = errno_text("connect");
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(last);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::optional<std::filesystem::path> runtime_dir_from_environment() {
  if (auto x = env("XDG_RUNTIME_DIR"); x && !x->empty()) return std::filesystem::path(*x);
  return std::nullopt;
}

std::filesystem::path fallback_runtime_dir() { return fmt::format("/tmp/quorel-{}", ::getuid()); }

namespace {
// The socket's lock decides which start runs and the socket receives a start's folder and
// arguments: a folder others may enter or read is not one for them.
constexpr OwnRule kRuntimeFolder{.kind = OwnRule::Kind::folder, .closed = true};
}  // namespace

std::optional<std::string> runtime_folder_refusal(const std::filesystem::path& dir) {
  const auto look = look_if_users_own(AT_FDCWD, dir.c_str(), kRuntimeFolder);
  if (look.missing) return std::string("it is missing");
  if (look.unreadable) return "it cannot be read: " + *look.unreadable;
  if (look.refusal) return "it " + *look.refusal;
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> runtime_dir() {
  // The socket's lock decides which start runs and the socket receives a start's folder and
  // arguments: a folder anyone else may write to, or one another user owns, would let them stop
  // every start or read what it hands over.
  if (auto x = runtime_dir_from_environment(); x && !runtime_folder_refusal(*x)) return *x;
  // A folder of our own under /tmp, refused unless it is ours and private, since anyone may
  // create names there first.
  const auto dir = fallback_runtime_dir();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("mkdir " + dir.string()));
  if (auto why = runtime_folder_refusal(dir)) {
    return std::unexpected("not a private folder of this user: " + dir.string() + ": " + *why);
  }
  return dir;
}

std::string instance_socket_name(const std::filesystem::path& data_dir) {
  auto text = data_dir.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a: stable across builds and runs
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return fmt::format("quorel-{:016x}.sock", h);
}

std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                std::string_view name,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd,
                                                                SecondStartCallback on_second,
                                                                bool remove_dir_when_done,
                                                                bool hand_over_when_held) {
  auto socket = dir / name;
  auto lock_path = socket;
  lock_path += ".lock";
  Fd lock;
  // The lock counts only on the file the path names: a copy that ends removes its lock file while
  // it holds the lock, so a lock got on a file removed meanwhile is tried again on a new one. A
  // copy that was ending when this start tried to hand over (its socket gone, its lock not yet)
  // has let go of the lock by the time the hand-over gives up: the lock is tried once more.
  bool handed_over_once = false;
  for (int attempt = 0;; ++attempt) {
    lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(errno_text("open " + lock_path.string()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock " + lock_path.string()));
      InstanceClaim claim;
      if (!hand_over_when_held) {
        claim.error = "the socket's lock is held: " + lock_path.string();
        return claim;
      }
      auto r = hand_over(socket, encode(args, cwd), claim.running_pid);
      claim.handed_over = r.has_value();
      if (!r) claim.error = r.error();
      if (r || handed_over_once || claim.running_pid) return claim;
      handed_over_once = true;
      continue;
    }
    struct stat held {}, named {};
    if (::fstat(lock.get(), &held) != 0) return std::unexpected(errno_text("fstat " + lock_path.string()));
    if (::stat(lock_path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) break;
    if (attempt >= 16) return std::unexpected("the lock file keeps being replaced: " + lock_path.string());
  }
  // We hold the lock, so a socket file left there is a dead copy's.
  ::unlink(socket.c_str());
  auto addr = socket_address(socket);
  if (!addr) return std::unexpected(addr.error());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(errno_text("socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(errno_text("bind " + socket.string()));
  }
  ::chmod(socket.c_str(), 0600);
  if (::listen(listener.get(), 8) != 0) return std::unexpected(errno_text("listen"));
  InstanceClaim claim;
  claim.primary =
      std::make_unique<Primary>(std::move(lock), std::move(listener), socket, std::move(on_second), remove_dir_when_done);
  return claim;
}

namespace {

// The data folder's lock while this copy runs, with the hand-over's socket when there is one; the
// socket goes first, so a start that gets the lock finds no copy listening.
class FolderGuard final : public SingleInstance {
 public:
  explicit FolderGuard(Fd lock) : lock_(std::move(lock)) {}
  ~FolderGuard() override { hand_over_.reset(); }
  const std::filesystem::path& socket_path() const override {
    static const std::filesystem::path none;
    return hand_over_ ? hand_over_->socket_path() : none;
  }
  std::unique_ptr<SingleInstance> hand_over_;

 private:
  Fd lock_;
};

struct FolderLock {
  Fd held;                     // set when this copy holds the lock
  std::optional<long> holder;  // otherwise the process that holds it, as it wrote itself there
};

std::optional<long> read_holder(int fd) {
  char buf[24];
  auto n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  long pid = 0;
  auto r = std::from_chars(buf, buf + n, pid);
  if (r.ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// The lock file is never removed: a copy that ends lets go of it, and the next start locks the
// same file, so no start can hold a lock on a file that another start no longer finds.
std::expected<FolderLock, std::string> lock_data_folder(const std::filesystem::path& data) {
  const auto path = data / kDataFolderLockName;
  // Never through a link, and never waiting on something that is no plain file (a pipe).
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return std::unexpected(errno_text("open " + path.string()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text("fstat " + path.string()));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a plain file: " + path.string());
  FolderLock out;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("flock " + path.string()));
    out.holder = read_holder(fd.get());
    return out;
  }
  // Which process runs, for the message of a start that finds no socket to ask.
  const auto pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd.get(), 0) == 0) {
    [[maybe_unused]] auto w = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
  }
  out.held = std::move(fd);
  return out;
}

// Whoever started this copy learns why it ends at once, in one line (whatever the log filter).
void say_why_this_start_ends(const std::filesystem::path& data, bool handed_over, std::optional<long> running_pid,
                             const std::string& error) {
  const std::string running = running_pid ? fmt::format(" (process {})", *running_pid) : std::string();
  if (handed_over) {
    std::fprintf(stderr, "quorel: already running for %s%s; this start was handed over to it\n", data.c_str(),
                 running.c_str());
  } else {
    std::fprintf(stderr, "quorel: another copy runs for %s%s but did not take this start: %s\n", data.c_str(),
                 running.c_str(), error.c_str());
  }
}

}  // namespace

std::optional<std::unique_ptr<SingleInstance>> claim_for_shell(SecondStartCallback on_second) {
  const std::string target = log::target("platform::single_instance");
  auto data = app_data_dir();
  if (!data) {
    log::warn(target, "single instance unavailable", {{"error", data.error()}});
    return std::unique_ptr<SingleInstance>();
  }
  // Made here as the start-up makes it: private to the user. A folder that cannot be made holds
  // nothing two copies could share (the start-up fails on it too).
  if (auto made = create_private_dir(*data); !made) {
    log::warn(target, "single instance unavailable", {{"error", made.error()}});
    return std::unique_ptr<SingleInstance>();
  }
  char cwd_buf[4096];
  std::string cwd = ::getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "";
  const auto name = instance_socket_name(*data);

  std::unique_ptr<FolderGuard> guard;
  std::optional<long> running_pid;
  std::expected<void, std::string> handed = std::unexpected(std::string());
  for (int attempt = 0; !guard; ++attempt) {
    auto lock = lock_data_folder(*data);
    if (!lock) {
      std::fprintf(stderr, "quorel: the data folder %s cannot be locked for this copy: %s\n", data->c_str(),
                   lock.error().c_str());
      return std::nullopt;
    }
    if (lock->held) {
      guard = std::make_unique<FolderGuard>(std::move(lock->held));
      break;
    }
    // Another copy runs on this folder: this start is handed to it where the runtime folder
    // lets, and ends either way.
    if (attempt == 0) {
      if (auto dir = runtime_dir()) {
        handed = hand_over(*dir / name, encode(process_args(), cwd), running_pid);
      } else {
        handed = std::unexpected(dir.error());
      }
      // A copy in its last moment (its socket gone, its lock not yet) has let go of the lock by
      // the time the hand-over gave up: the lock is tried once more.
      if (!handed && !running_pid) continue;
    }
    say_why_this_start_ends(*data, handed.has_value(), running_pid ? running_pid : lock->holder,
                            handed ? std::string() : handed.error());
    return std::nullopt;
  }

  // This copy holds the folder's lock, so it is the one that runs: the runtime folder only
  // decides whether later starts can hand over to it. The folder made for us under /tmp goes when
  // its last copy ends; one that ends just as this start made sure of it is made again.
  std::expected<InstanceClaim, std::string> c = std::unexpected(std::string());
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto dir = runtime_dir();
    if (!dir) {
      c = std::unexpected(dir.error());
      break;
    }
    c = claim_single_instance(*dir, name, process_args(), cwd, on_second, *dir == fallback_runtime_dir(), false);
    std::error_code ec;
    if (c || std::filesystem::is_directory(*dir, ec)) break;
  }
  if (auto x = runtime_dir_from_environment()) {
    if (auto why = runtime_folder_refusal(*x)) {
      log::warn(target, "XDG_RUNTIME_DIR is not a private folder of this user; the hand-over uses " +
                            fallback_runtime_dir().string(),
                {{"path", x->string()}, {"reason", *why}});
    }
  }
  if (c && c->primary) {
    guard->hand_over_ = std::move(c->primary);
    return std::unique_ptr<SingleInstance>(std::move(guard));
  }
  // The folder's lock still keeps a second copy off it; only the hand-over is missing.
  log::warn(target, "second start hand-over unavailable", {{"error", c ? c->error : c.error()}});
  return std::unique_ptr<SingleInstance>(std::move(guard));
}

std::optional<std::unique_ptr<SingleInstance>> claim_for_shell(Shell& shell, std::mutex& mu,
                                                               const SecondInstanceHandler& on_second) {
  return claim_for_shell([&shell, &mu, &on_second](const std::vector<std::string>& args, const std::string& folder) {
    SecondInstanceHandler h;
    {
      std::lock_guard lk(mu);
      h = on_second;
    }
    if (h) h(shell, args, folder);
  });
}

}  // namespace quorel::platform
