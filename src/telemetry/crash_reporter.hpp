// The crash-report client: events and breadcrumbs, scrubbed of personal data before they may be
// sent, delivered in the background to the configured reporting project. Without a DSN nothing
// is sent anywhere.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::telemetry {

enum class Level { debug, info, warning, error, fatal };
std::string_view level_name(Level l);

struct Breadcrumb {
  std::optional<std::string> category;
  std::optional<std::string> message;
  std::map<std::string, nlohmann::json> data;
  Level level = Level::info;
  std::string timestamp;  // RFC 3339 UTC; filled when recorded
};

struct ExceptionValue {
  std::string type;
  std::optional<std::string> value;
};

struct User {
  std::optional<std::string> id;
  std::optional<std::string> username;
  std::optional<std::string> ip_address;
};

struct Event {
  std::string event_id;   // 32 hex digits; filled when captured
  std::string timestamp;  // RFC 3339 UTC; filled when captured
  Level level = Level::error;
  std::optional<std::string> message;
  std::vector<ExceptionValue> exceptions;
  std::vector<Breadcrumb> breadcrumbs;
  std::map<std::string, nlohmann::json> extra;
  std::map<std::string, std::string> tags;
  std::optional<User> user;
  std::optional<std::string> server_name;
  std::string release;
  std::string environment;
};

// The event as the ingest service reads it.
nlohmann::json event_json(const Event& event);

// The reporting project: https://<public key>@<host>/<project number>.
struct Dsn {
  std::string scheme;
  std::string public_key;  // 32 hexadecimal digits
  std::string host;        // with the port when one is given
  std::string project_id;  // decimal
  std::string envelope_url() const;
};

// Only https is accepted; `allow_loopback_http` (tests only) also takes plain http to 127.0.0.0/8.
std::expected<Dsn, std::string> parse_dsn(std::string_view text, bool allow_loopback_http = false);

// The ingest protocol's envelope of one event.
std::string envelope_body(const Event& event, std::chrono::system_clock::time_point sent_at);

// The client's before-breadcrumb hook: console breadcrumbs are discarded, the rest redacted.
std::optional<Breadcrumb> scrub_breadcrumb(Breadcrumb crumb);
// The client's before-send hook: drops user and machine name, redacts message, exception values,
// breadcrumbs and extra, and sets the "app_mode" tag when `app_mode` is not empty.
Event scrub_event(Event event, std::string_view app_mode);

// Where scrubbed events go.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void send(Event event) = 0;
  // Waits up to `timeout` for queued events to be delivered; answers whether none is left.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
};

// Delivers to the DSN's envelope endpoint over libcurl from its own thread; at most 30 events
// wait, newer ones are dropped beyond that. Delivery failures are logged, never retried.
std::shared_ptr<Transport> make_http_transport(Dsn dsn);

struct ClientOptions {
  std::string release;      // "quorel@1.5.0"
  std::string environment;  // "production"
  std::size_t max_breadcrumbs = 100;
  std::function<std::string_view()> app_mode;  // "hub", "client", or empty before the bootstrap
};

class CrashClient {
 public:
  // `transport` may be null: events are then scrubbed and dropped.
  CrashClient(ClientOptions options, std::shared_ptr<Transport> transport);

  // Attaches the recorded breadcrumbs, fills id, time, release and environment, scrubs the
  // event and hands it to the transport; answers the event id.
  std::string capture_event(Event event);
  std::string capture_message(std::string text, Level level);
  void add_breadcrumb(Breadcrumb crumb);
  bool flush(std::chrono::milliseconds timeout);
  bool sends() const { return transport_ != nullptr; }

 private:
  ClientOptions options_;
  std::shared_ptr<Transport> transport_;
  std::mutex mu_;
  std::deque<Breadcrumb> breadcrumbs_;
};

// The process-wide client; null before init_crash_reporter and after its guard is dropped.
std::shared_ptr<CrashClient> crash_client();
// Installs `client` as the process-wide one; answers the one it replaces.
std::shared_ptr<CrashClient> set_crash_client(std::shared_ptr<CrashClient> client);

// Keeps the process-wide client; dropping it waits briefly for queued events, then removes it.
class CrashReporterGuard {
 public:
  CrashReporterGuard() = default;
  explicit CrashReporterGuard(bool active) : active_(active) {}
  CrashReporterGuard(CrashReporterGuard&& o) noexcept : active_(std::exchange(o.active_, false)) {}
  CrashReporterGuard& operator=(CrashReporterGuard&&) = delete;
  ~CrashReporterGuard();

 private:
  bool active_ = false;
};

// The environment variable holding the DSN.
inline constexpr const char* kCrashDsnVariable = "QUOREL_CRASH_DSN";

// Builds the process-wide client: release "quorel@1.5.0", environment "production", 100
// breadcrumbs, the DSN from QUOREL_CRASH_DSN (none, or an invalid one: nothing is sent), and
// reports of uncaught exceptions before the process ends.
CrashReporterGuard init_crash_reporter(std::function<std::string_view()> app_mode);

// Sends a message event through the process-wide client, if there is one.
void capture_message(std::string text, Level level);

// The "shell" tag of failures reported by the desktop interface.
inline constexpr std::string_view kDesktopShellTag = "webkitgtk";

// Reports a command or route that failed in a user interface, unless the command or code is an
// expected one, or 200 reports were already sent by this process.
void capture_command_failure(std::string_view shell, std::string_view command, std::string_view kind,
                             std::string_view detail);
// The same with an explicit client and counter.
void capture_command_failure(CrashClient* client, std::atomic<std::uint32_t>& counter, std::string_view shell,
                             std::string_view command, std::string_view kind, std::string_view detail);

inline constexpr std::uint32_t kFailureReportCap = 200;
inline constexpr std::size_t kFailureDetailChars = 600;

}  // namespace quorel::telemetry
