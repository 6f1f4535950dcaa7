#include "support/mariadb_fixture.hpp"

#include <mysql.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace quorel::test {

namespace {

std::uint16_t mariadb_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int mariadb_spawn(const std::vector<std::string>& args, const std::filesystem::path& log,
                  const std::filesystem::path& tmpdir = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // TMPDIR as well as --tmpdir: the bootstrap of the system tables takes its temporary tables there.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("TMPDIR=")) env_text.emplace_back(*e);
  if (!tmpdir.empty()) env_text.push_back("TMPDIR=" + tmpdir.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

int mariadb_wait(int pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string mariadb_read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RootConn {
  MYSQL* m = nullptr;
  explicit RootConn(const std::filesystem::path& socket) {
    m = mysql_init(nullptr);
    if (!mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0, socket.c_str(), CLIENT_MULTI_STATEMENTS)) {
      std::string e = mysql_error(m);
      mysql_close(m);
      m = nullptr;
      throw std::runtime_error("root connection: " + e);
    }
  }
  ~RootConn() {
    if (m) mysql_close(m);
  }
  void run(std::string_view sql) {
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
      throw std::runtime_error("mariadb fixture: " + std::string(mysql_error(m)) + " in " + std::string(sql));
    do {
      if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    } while (mysql_next_result(m) == 0);
    if (mysql_errno(m) != 0) throw std::runtime_error("mariadb fixture: " + std::string(mysql_error(m)));
  }
};

constexpr std::string_view kTables = R"(
CREATE TABLE dersadlar (DersID INT PRIMARY KEY, DersAd VARCHAR(100));
CREATE TABLE snfkart (SnfID INT PRIMARY KEY, SnfName VARCHAR(100));
CREATE TABLE perkart (PerID INT PRIMARY KEY, AdSoyad VARCHAR(150), TCNo VARCHAR(11));
CREATE TABLE ogrkart (OgrID INT PRIMARY KEY, Adi VARCHAR(100), Soyadi VARCHAR(100), TCNo VARCHAR(11));
CREATE TABLE dnm_trp (VD_ID BIGINT PRIMARY KEY, Tarih DATE NOT NULL, Saat TIME NULL, IsGrup TINYINT NULL,
  PerID INT NULL, TrpID INT NULL, SnfID INT NULL, KEY (Tarih, Saat));
CREATE TABLE ogr_vtrp (VD_ID BIGINT NOT NULL, OgrID INT NOT NULL, KEY (VD_ID))
)";

}  // namespace

std::uint16_t unused_loopback_port() { return mariadb_free_port(); }

MariadbServer::MariadbServer(MariadbOptions options) {
  char tmpl[] = "/tmp/quorel-mariadb-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  root_ = tmpl;
  datadir_ = root_ / "data";
  socket_ = root_ / "mysqld.sock";
  auto log = root_ / "server.log";
  bool as_root = ::geteuid() == 0;
  // Its own temporary folder: servers of parallel test processes never share one.
  auto tmp = root_ / "tmp";
  std::filesystem::create_directories(tmp);

  std::vector<std::string> install{"mariadb-install-db", "--no-defaults", "--datadir=" + datadir_.string(),
                                   "--auth-root-authentication-method=socket", "--skip-test-db",
                                   "--tmpdir=" + tmp.string()};
  if (as_root) install.push_back("--user=root");
  if (mariadb_wait(mariadb_spawn(install, root_ / "install.log", tmp)) != 0)
    throw std::runtime_error("mariadb-install-db failed: " + mariadb_read(root_ / "install.log"));

  std::vector<std::string> args{"mariadbd", "--no-defaults", "--datadir=" + datadir_.string(),
                                "--socket=" + socket_.string(), "--pid-file=" + (root_ / "mysqld.pid").string(),
                                "--bind-address=127.0.0.1", "--skip-name-resolve", "--skip-log-bin",
                                "--innodb-buffer-pool-size=32M", "--innodb-log-file-size=16M",
                                "--innodb-flush-log-at-trx-commit=0", "--log-error=" + log.string(),
                                "--tmpdir=" + tmp.string()};
  if (as_root) args.push_back("--user=root");
  if (options.tls) {
    auto key = root_ / "server.key", cert = root_ / "server.crt";
    std::vector<std::string> req{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                 "-subj", "/CN=127.0.0.1", "-keyout", key.string(), "-out", cert.string()};
    if (mariadb_wait(mariadb_spawn(req, root_ / "openssl.log")) != 0)
      throw std::runtime_error("openssl failed: " + mariadb_read(root_ / "openssl.log"));
    args.push_back("--ssl-cert=" + cert.string());
    args.push_back("--ssl-key=" + key.string());
  }
  // The port is picked free and then taken by the server; a lost race is retried with another.
  // A port asked for is tried once.
  for (int attempt = 0; attempt < (options.port ? 1 : 3) && pid_ < 0; ++attempt) {
    port_ = options.port ? options.port : mariadb_free_port();
    auto a = args;
    a.push_back("--port=" + std::to_string(port_));
    int pid = mariadb_spawn(a, root_ / "stdout.log", tmp);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool up = false;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it ended: try another port
      try {
        RootConn probe(socket_);
        up = true;
        break;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (up) {
      pid_ = pid;
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) {
    auto text = mariadb_read(log);
    std::filesystem::remove_all(root_);
    throw std::runtime_error("mariadbd did not start: " + text);
  }
  exec(std::string("CREATE DATABASE ecop CHARACTER SET utf8mb4; CREATE USER 'ecop'@'127.0.0.1' IDENTIFIED BY '") +
       std::string(kPassword) + "'; GRANT ALL ON ecop.* TO 'ecop'@'127.0.0.1'; USE ecop;" + std::string(kTables));
}

// The signal stops the server only once one of its threads has taken it and stopped the others;
// until then, on a loaded machine, a connection thread can still answer a query. The stop is
// complete when the parent (this process) is told the child stopped.
void MariadbServer::pause() const {
  if (::kill(pid_, SIGSTOP) != 0) throw std::runtime_error("mariadb fixture: cannot stop the server");
  int status = 0;
  if (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status))
    throw std::runtime_error("mariadb fixture: the server ended instead of stopping");
}
void MariadbServer::resume() const { ::kill(pid_, SIGCONT); }

MariadbServer::~MariadbServer() {
  resume();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool gone = false;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!gone) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void MariadbServer::exec(std::string_view sql) const {
  RootConn c(socket_);
  c.run(sql);
}

std::optional<std::string> MariadbServer::scalar(std::string_view sql) const {
  RootConn c(socket_);
  if (mysql_real_query(c.m, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
    throw std::runtime_error("mariadb fixture: " + std::string(mysql_error(c.m)));
  MYSQL_RES* r = mysql_store_result(c.m);
  if (!r) return std::nullopt;
  std::optional<std::string> out;
  if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) out = std::string(row[0], mysql_fetch_lengths(r)[0]);
  mysql_free_result(r);
  return out;
}

void MariadbServer::clear_tables() const {
  exec("USE ecop; DELETE FROM dnm_trp; DELETE FROM ogr_vtrp; DELETE FROM perkart; DELETE FROM ogrkart; "
       "DELETE FROM dersadlar; DELETE FROM snfkart");
}

}  // namespace quorel::test
