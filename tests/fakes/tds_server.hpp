// A loopback SQL Server stand-in that speaks the least of TDS 7.4 a client needs: pre-login with
// encryption negotiated as SQL Server does it (TLS 1.2 with a certificate made at start, its
// handshake carried in pre-login packets; the login record alone, or the whole session), LOGIN7
// with the password decoded and checked, SQL batches and sp_executesql RPCs with typed parameters,
// answered with COLMETADATA/ROW/DONE or ERROR tokens. Statements are checked as T-SQL
// (fakes/tds_dialect.hpp: one statement a batch, the declaration against the parameters) and run
// on an in-memory SQLite database whose `dbo` schema holds the Yo-Peck tables and whose
// `sys.databases` lists the fixture databases; every statement received is recorded with its
// parameter types.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorel::fakes {

struct TdsFakeDatabase {
  std::string name;
  int id = 5;
  int state = 0;  // 0 online
  std::vector<std::string> tables;  // "dbo.timetable", ...
};

struct TdsReceived {
  std::string kind;  // "batch" or "rpc"
  std::string sql;   // the statement as sent (for an RPC, its @stmt)
  std::string param_declaration;                // @params of an RPC
  std::vector<std::pair<std::string, std::string>> params;  // name and wire type ("int", "datetime2", ...)
  std::string database;  // the session's database
};

// What the responder answers to a client's ENCRYPTION pre-login option.
enum class TdsEncryption {
  offered,      // as SQL Server by default: the login record alone for a client that offers TLS,
                // the whole session for one that asks for it
  required,     // as SQL Server forcing encryption: the whole session, whatever the client offers
  unsupported,  // no TLS at all (a client that requires it gives up)
};

class FakeTdsServer {
 public:
  // The fixture database holds the four timetable tables (empty); "master" and it can be signed in to.
  // Listens on 127.0.0.1:port (0: a free port).
  explicit FakeTdsServer(std::string user = "yopeck", std::string password = "yopeck-parola",
                         std::string database = "YOPECK", TdsEncryption encryption = TdsEncryption::offered,
                         std::uint16_t port = 0);
  ~FakeTdsServer();
  FakeTdsServer(const FakeTdsServer&) = delete;
  FakeTdsServer& operator=(const FakeTdsServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& database() const { return database_; }

  // The databases sys.databases lists; the fixture database is listed by default.
  void set_databases(std::vector<TdsFakeDatabase> databases);
  // Runs SQLite statements on the data (tables dbo.timetable, dbo.MerSaat, dbo.personel,
  // dbo.student). Date-times are text "YYYY-MM-DD HH:MM:SS[.fffffff]".
  void exec(const std::string& sql);
  std::optional<std::string> scalar(const std::string& sql);
  std::vector<TdsReceived> received();
  // Every sign-in is refused with a message that repeats the user name and password it was sent,
  // over two lines.
  void echo_login(bool on);
  // The ENCRYPTION byte of the last pre-login received (0 off, 1 on, 2 not supported, 3 required).
  std::optional<int> last_prelogin_encryption();
  // The TDS version the last LOGIN7 asked for, as sent (little-endian read).
  std::optional<std::uint32_t> last_login_version();
  // How the last session that signed in was protected: "none", "login" (the login record only)
  // or "full".
  std::optional<std::string> last_session_tls();

  struct State;

 private:
  void accept_loop();

  std::string user_, password_, database_;
  TdsEncryption encryption_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::shared_ptr<State> state_;
  std::thread acceptor_;
};

}  // namespace quorel::fakes
