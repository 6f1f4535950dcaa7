// A scratch MariaDB server for the eÇop tests: its own data folder, socket and loopback port,
// the `ecop` user and database with the six timetable tables. Stopped by its pid on destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::test {

// A loopback TCP port that was free a moment ago (bound and released).
std::uint16_t unused_loopback_port();

struct MariadbOptions {
  bool tls = false;  // a certificate made by openssl for 127.0.0.1
  std::uint16_t port = 0;  // 0: a free one
};

class MariadbServer {
 public:
  // Throws std::runtime_error with the server's log when it does not come up.
  explicit MariadbServer(MariadbOptions options = {});
  ~MariadbServer();
  MariadbServer(const MariadbServer&) = delete;
  MariadbServer& operator=(const MariadbServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& datadir() const { return datadir_; }
  static constexpr std::string_view kUser = "ecop";
  static constexpr std::string_view kPassword = "ecop-test-pw";
  static constexpr std::string_view kDatabase = "ecop";
  // A timetable of one lesson: Matematik for 5-A on 2024-03-05 at 09:40, educator 7 (Ayşe
  // Öğretmen) with student 11 (Ali Veli).
  static constexpr std::string_view kOneLesson = R"(USE ecop;
    INSERT INTO dersadlar VALUES (1, 'Matematik');
    INSERT INTO snfkart VALUES (1, '5-A');
    INSERT INTO perkart VALUES (7, 'Ayşe Öğretmen', NULL);
    INSERT INTO ogrkart VALUES (11, 'Ali', 'Veli', '11111111111');
    INSERT INTO dnm_trp VALUES (15, '2024-03-05', '09:40:00', 1, 7, 1, 1);
    INSERT INTO ogr_vtrp VALUES (15, 11))";

  // Runs statements as root over the socket (several separated by ";" allowed); throws on failure.
  void exec(std::string_view sql) const;
  // The first column of the first row of a query run as root; nothing when NULL or no row.
  std::optional<std::string> scalar(std::string_view sql) const;
  // Empties the six tables.
  void clear_tables() const;
  // Stops and continues the server process (SIGSTOP, SIGCONT): a server that answers nothing.
  // pause() returns once every thread of the server has stopped.
  void pause() const;
  void resume() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path datadir_;
  std::filesystem::path socket_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
};

}  // namespace quorel::test
