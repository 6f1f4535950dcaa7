// https to Lila: the peer and its host name are verified against the trusted CAs. The server is
// `openssl s_server` on loopback with a certificate from a CA made for this test.
#include "libs/lila/http.hpp"
#include "libs/lila/parse.hpp"
#include "support/mariadb_fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorel::lila {
namespace {

using namespace std::chrono;

int run_shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// Whether process `pid` holds a socket listening on 127.0.0.1:`port`. A port picked as free can be
// taken by another test's server before s_server binds it; a connection to the port would then
// reach that server instead.
bool listens(pid_t pid, std::uint16_t port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream tcp(proc + "/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local == want && state == "0A" && inodes.contains(inode)) return true;
  }
  return false;
}

bool exited(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; }

// A CA, a server certificate for 127.0.0.1 and one for another name, and s_server serving the
// folder over https; stopped by its process id.
class TlsServer {
 public:
  explicit TlsServer(const std::string& cert_name) {
    const auto d = dir_.path().string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    std::ofstream(dir_ / "ext_other.cnf") << "subjectAltName=DNS:lila.example\nbasicConstraints=CA:FALSE\n";
    std::ofstream(dir_ / "page.html") << "<html>__RequestVerificationToken</html>";
    std::string q = " >/dev/null 2>&1";
    ok_ = run_shell("cd " + d + " && openssl req -x509 " + ec +
                    " -keyout ca.key -out ca.pem -days 2 -subj /CN=QuorelTestCA"
                    " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" + q) == 0 &&
          run_shell("cd " + d + " && openssl req " + ec + " -keyout srv.key -out srv.csr -subj /CN=lila" + q) == 0 &&
          run_shell("cd " + d + " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem"
                    " -days 2 -extfile " + cert_name + q) == 0;
    if (!ok_) return;
    // Another port when the picked one was taken before s_server bound it (it then ends).
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
      port_ = test::unused_loopback_port();
      std::string accept = "127.0.0.1:" + std::to_string(port_);
      std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-WWW", "-accept", accept,
                                       "-cert", (dir_ / "srv.pem").string(), "-key", (dir_ / "srv.key").string()};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addchdir_np(&fa, d.c_str());
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      const bool spawned = posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ) == 0;
      posix_spawn_file_actions_destroy(&fa);
      if (!spawned) break;
      bool gone = false;
      test::eventually([&] {
        if (listens(pid_, port_)) return running_ = true;
        return gone = exited(pid_);
      });
      if (!running_ && !gone) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
      }
      if (!running_) pid_ = -1;
    }
    ok_ = running_;
  }
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/page.html"; }
  std::string ca() const { return (dir_ / "ca.pem").string(); }

 private:
  test::TempDir dir_;
  bool ok_ = false;
  bool running_ = false;  // s_server listens on port_
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

LilaResult<LilaReply> tls_get(const std::string& url, std::optional<std::string> ca) {
  LilaHttpOptions options;
  options.ca_file = std::move(ca);
  options.timeout = seconds(10);
  LilaHttp http(parse_url(url)->origin(), options);
  net::HttpRequest get;
  get.url = url;
  return test::run_async(http.send(get));
}

TEST(LilaTls, TrustedCaWorksAndAnyOtherPeerIsRefused) {
  TlsServer server("ext.cnf");
  ASSERT_TRUE(server.ok()) << "openssl could not set up the test server";
  auto trusted = tls_get(server.url(), server.ca());
  ASSERT_TRUE(trusted) << display_lila_error(trusted.error());
  EXPECT_EQ(trusted->status, 200);
  EXPECT_NE(trusted->body.find("__RequestVerificationToken"), std::string::npos);

  // The system store does not know the test CA.
  auto untrusted = tls_get(server.url(), std::nullopt);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, LilaError::Kind::Http);
  EXPECT_NE(untrusted.error().text.find("certificate"), std::string::npos) << untrusted.error().text;
}

TEST(LilaTls, CertificateOfAnotherHostIsRefused) {
  TlsServer server("ext_other.cnf");
  ASSERT_TRUE(server.ok()) << "openssl could not set up the test server";
  auto r = tls_get(server.url(), server.ca());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LilaError::Kind::Http);
  EXPECT_NE(r.error().text.find("subject"), std::string::npos) << r.error().text;
}

}  // namespace
}  // namespace quorel::lila
