// The Lila client as the rest of the program sees it: the records both server generations return
// and take, the one error type, the session interface and the client that holds one session.
#pragma once

#include "runtime/condition.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::lila {

using Date = std::chrono::year_month_day;
// A clock time: seconds since midnight, 0 to 86399.
using TimeOfDay = std::chrono::seconds;

// ---- errors ---------------------------------------------------------------------------------

struct LilaError {
  enum class Kind { Http, LoginFailed, LoginParse, Api, Unexpected, DateTime, UnsupportedVersion };
  Kind kind;
  std::string text;  // the HTTP client's own error text for Http

  static LilaError http(std::string t) { return {Kind::Http, std::move(t)}; }
  static LilaError login_failed(std::string t) { return {Kind::LoginFailed, std::move(t)}; }
  static LilaError login_parse(std::string t) { return {Kind::LoginParse, std::move(t)}; }
  static LilaError api(std::string t) { return {Kind::Api, std::move(t)}; }
  static LilaError unexpected(std::string t) { return {Kind::Unexpected, std::move(t)}; }
  static LilaError date_time(std::string t) { return {Kind::DateTime, std::move(t)}; }
  static LilaError unsupported_version(std::string t) { return {Kind::UnsupportedVersion, std::move(t)}; }
  bool operator==(const LilaError&) const = default;
};

// "HTTP error: ...", "login failed: ...", and so on by kind.
std::string display_lila_error(const LilaError& e);

template <class T>
using LilaResult = std::expected<T, LilaError>;

enum class LilaGeneration { V4 = 0, V6 = 1 };

// ---- records --------------------------------------------------------------------------------

struct LilaPerson {
  std::string id;  // the person's number (v4) or GUID (v6) in Lila; empty when no person matched
  std::string name;
  std::optional<std::string> identity_number;
  bool operator==(const LilaPerson&) const = default;
};

struct LilaLesson {
  std::string id;    // the lesson's identifier in Lila
  std::string slot;  // the lesson-hour name or clock-time range as Lila gives it
  std::vector<LilaPerson> educators;
  std::vector<LilaPerson> students;
  std::string seans_ad;
  std::string derslik_ad;
  std::string program_ad;
  std::string modul_ad;
  std::string bolum_ad;
  TimeOfDay start{};
  TimeOfDay end{};
  Date date{};
  bool is_group = false;
  bool operator==(const LilaLesson&) const = default;
};

// A provider row that could not become a lesson.
struct LilaPlanWarning {
  std::string message;
  std::optional<Date> date;
  bool operator==(const LilaPlanWarning&) const = default;
};

struct LilaPlanList {
  std::vector<LilaLesson> lessons;
  std::vector<LilaPlanWarning> warnings;
};

// One lesson hour on one day, as fetch_saat_day returns it and save_saat takes it back.
struct LilaSaatEntry {
  std::string id;
  LilaPerson educator;
  std::vector<LilaPerson> students;
  std::string save_ref;  // what save_saat of the same generation needs to address the entry
  TimeOfDay slot_start{};
  std::optional<TimeOfDay> current_start;
  Date date{};
  std::uint32_t minutes = 40;
  bool operator==(const LilaSaatEntry&) const = default;
};

// ---- sessions -------------------------------------------------------------------------------

// One signed-in session of one server generation.
class LilaBackend {
 public:
  virtual ~LilaBackend() = default;
  virtual runtime::awaitable<LilaResult<LilaPlanList>> fetch_plans(Date first, Date last) = 0;
  virtual runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> fetch_saat_day(Date date) = 0;
  virtual runtime::awaitable<LilaResult<void>> save_saat(const LilaSaatEntry& entry, TimeOfDay time) = 0;
  virtual runtime::awaitable<void> reset_cache() = 0;
};

class LilaClient {
 public:
  LilaClient(LilaGeneration generation, std::unique_ptr<LilaBackend> backend)
      : generation_(generation), backend_(std::move(backend)) {}

  LilaGeneration generation() const { return generation_; }
  LilaBackend& backend() { return *backend_; }
  // What the connection sends that an error text must never carry (the password, the session
  // cookies): taken out of every error these methods give.
  void set_secrets(std::function<std::vector<std::string>()> secrets) { secrets_ = std::move(secrets); }

  // The lessons inside [first, last], sorted by date (stable: one day's lessons keep the
  // server's order), with the notes of rows left out.
  runtime::awaitable<LilaResult<LilaPlanList>> fetch_plans(Date first, Date last);
  runtime::awaitable<LilaResult<LilaPlanList>> fetch_plans_for_day(Date date);
  runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> fetch_saat_day(Date date);
  runtime::awaitable<LilaResult<void>> save_saat(const LilaSaatEntry& entry, TimeOfDay time);
  runtime::awaitable<void> reset_cache();

 private:
  template <class T>
  LilaResult<T> without_secrets(LilaResult<T> result) const;

  LilaGeneration generation_;
  std::unique_ptr<LilaBackend> backend_;
  std::function<std::vector<std::string>()> secrets_;
};

runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> lila_fetch_saat_day(LilaClient& client, Date date);

// Builds the connection, finds the server generation at the typed address and signs in.
runtime::awaitable<LilaResult<std::unique_ptr<LilaClient>>> lila_connect(std::string base_url, std::string user_name,
                                                                       std::string password);

}  // namespace quorel::lila
