#include "telemetry/crash_reporter.hpp"

#include "log/log.hpp"
#include "platform/paths.hpp"
#include "telemetry/redact.hpp"
#include "util/calendar.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace quorel::telemetry {

namespace {

const std::string& crash_target() {
  static const std::string t = log::target("telemetry");
  return t;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(t);
  return util::utc_text(std::chrono::floor<std::chrono::seconds>(ms));
}

std::string new_event_id() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    auto n = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(n >> ((i % 8) * 8));
  }
  std::string out;
  for (auto c : b) out += fmt::format("{:02x}", c);
  return out;
}

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}
bool is_digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

nlohmann::json breadcrumb_json(const Breadcrumb& b) {
  nlohmann::json j = nlohmann::json::object();
  j["timestamp"] = b.timestamp;
  j["level"] = level_name(b.level);
  if (b.category) j["category"] = *b.category;
  if (b.message) j["message"] = *b.message;
  if (!b.data.empty()) j["data"] = b.data;
  return j;
}

void scrub_crumb_fields(Breadcrumb& b) {
  if (b.message) b.message = redact_text(*b.message);
  for (auto& [key, value] : b.data) redact_json_value(value);
}

std::mutex& client_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CrashClient>& client_cell() {
  static auto* c = new std::shared_ptr<CrashClient>();
  return *c;
}

std::atomic<std::uint32_t> g_failure_report_count{0};

constexpr std::array<std::string_view, 6> kExpectedCommands = {
    "login", "local_user_login", "check_for_update", "recovery_verify_code", "scan_ip_range_for_zuv",
    "test_provider_connection"};
constexpr std::array<std::string_view, 17> kExpectedCodes = {
    "busy",          "conflicts",      "no_checks",      "needs_login",    "no_provider",      "login_failed",
    "unauthorized",  "future_range",   "report_stale",   "network_error",  "range_invalid",    "no_credentials",
    "range_too_long", "provider_error", "provider_changed", "connection_failed", "person_unavailable"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::terminate_handler g_previous_terminate = nullptr;

// An uncaught exception ends the process: report it first, as far as that can still be done.
[[noreturn]] void report_and_terminate() {
  if (auto client = crash_client()) {
    Event e;
    e.level = Level::fatal;
    std::string type = "std::terminate";
    std::optional<std::string> value;
    if (auto ex = std::current_exception()) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& err) {
        int status = 0;
        char* name = abi::__cxa_demangle(typeid(err).name(), nullptr, nullptr, &status);
        type = name && status == 0 ? name : typeid(err).name();
        std::free(name);
        value = err.what();
      } catch (...) {
        type = "unknown exception";
      }
    }
    e.exceptions.push_back(ExceptionValue{type, value});
    client->capture_event(std::move(e));
    client->flush(std::chrono::seconds(2));
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string_view level_name(Level l) {
  switch (l) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
    case Level::fatal: return "fatal";
  }
  return "error";
}

nlohmann::json event_json(const Event& e) {
  nlohmann::json j = nlohmann::json::object();
  j["event_id"] = e.event_id;
  j["timestamp"] = e.timestamp;
  j["platform"] = "native";
  j["level"] = level_name(e.level);
  if (!e.release.empty()) j["release"] = e.release;
  if (!e.environment.empty()) j["environment"] = e.environment;
  if (e.message) j["message"] = {{"formatted", *e.message}};
  if (!e.exceptions.empty()) {
    auto values = nlohmann::json::array();
    for (const auto& x : e.exceptions) {
      nlohmann::json v = {{"type", x.type}};
      if (x.value) v["value"] = *x.value;
      values.push_back(std::move(v));
    }
    j["exception"] = {{"values", std::move(values)}};
  }
  if (!e.breadcrumbs.empty()) {
    auto values = nlohmann::json::array();
    for (const auto& b : e.breadcrumbs) values.push_back(breadcrumb_json(b));
    j["breadcrumbs"] = {{"values", std::move(values)}};
  }
  if (!e.tags.empty()) j["tags"] = e.tags;
  if (!e.extra.empty()) j["extra"] = e.extra;
  if (e.user) {
    nlohmann::json u = nlohmann::json::object();
    if (e.user->id) u["id"] = *e.user->id;
    if (e.user->username) u["username"] = *e.user->username;
    if (e.user->ip_address) u["ip_address"] = *e.user->ip_address;
    j["user"] = std::move(u);
  }
  if (e.server_name) j["server_name"] = *e.server_name;
  j["sdk"] = {{"name", "quorel.native"}, {"version", QUOREL_VERSION}};
  return j;
}

std::string Dsn::envelope_url() const { return fmt::format("{}://{}/api/{}/envelope/", scheme, host, project_id); }

std::expected<Dsn, std::string> parse_dsn(std::string_view text, bool allow_loopback_http) {
  auto bad = [](std::string_view why) { return std::unexpected(fmt::format("invalid crash-report DSN: {}", why)); };
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return bad("no scheme");
  Dsn d;
  d.scheme = std::string(text.substr(0, sep));
  auto rest = text.substr(sep + 3);
  auto at = rest.find('@');
  if (at == std::string_view::npos) return bad("no public key");
  d.public_key = std::string(rest.substr(0, at));
  rest = rest.substr(at + 1);
  auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) return bad("no project");
  d.host = std::string(rest.substr(0, slash));
  d.project_id = std::string(rest.substr(slash + 1));
  if (d.public_key.size() != 32 || !is_hex(d.public_key)) return bad("the public key is not 32 hexadecimal digits");
  if (d.host.empty() || d.host.find_first_of("/?#@ ") != std::string::npos) return bad("no host");
  if (!is_digits(d.project_id)) return bad("the project is not a number");
  if (d.scheme == "https") return d;
  if (d.scheme == "http" && allow_loopback_http) {
    auto host = std::string_view(d.host).substr(0, d.host.find(':'));
    if (host.starts_with("127.") || host == "localhost") return d;
  }
  return bad("only https is allowed");
}

std::string envelope_body(const Event& event, std::chrono::system_clock::time_point sent_at) {
  auto payload = event_json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  nlohmann::json header = {{"event_id", event.event_id}, {"sent_at", rfc3339_utc(sent_at)}};
  nlohmann::json item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

std::optional<Breadcrumb> scrub_breadcrumb(Breadcrumb crumb) {
  if (crumb.category && *crumb.category == "console") return std::nullopt;
  scrub_crumb_fields(crumb);
  return crumb;
}

Event scrub_event(Event event, std::string_view app_mode) {
  event.server_name.reset();
  event.user.reset();
  if (event.message) event.message = redact_text(*event.message);
  for (auto& x : event.exceptions) {
    if (x.value) x.value = redact_text(*x.value);
  }
  for (auto& b : event.breadcrumbs) scrub_crumb_fields(b);
  for (auto& [key, value] : event.extra) redact_json_value(value);
  if (!app_mode.empty()) event.tags["app_mode"] = std::string(app_mode);
  return event;
}

CrashClient::CrashClient(ClientOptions options, std::shared_ptr<Transport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {}

std::string CrashClient::capture_event(Event event) {
  if (event.event_id.empty()) event.event_id = new_event_id();
  if (event.timestamp.empty()) event.timestamp = rfc3339_utc(std::chrono::system_clock::now());
  if (event.release.empty()) event.release = options_.release;
  if (event.environment.empty()) event.environment = options_.environment;
  {
    std::lock_guard lk(mu_);
    event.breadcrumbs.insert(event.breadcrumbs.begin(), breadcrumbs_.begin(), breadcrumbs_.end());
  }
  auto id = event.event_id;
  auto mode = options_.app_mode ? options_.app_mode() : std::string_view();
  auto scrubbed = scrub_event(std::move(event), mode);
  if (transport_) transport_->send(std::move(scrubbed));
  return id;
}

std::string CrashClient::capture_message(std::string text, Level level) {
  Event e;
  e.level = level;
  e.message = std::move(text);
  return capture_event(std::move(e));
}

void CrashClient::add_breadcrumb(Breadcrumb crumb) {
  if (crumb.timestamp.empty()) crumb.timestamp = rfc3339_utc(std::chrono::system_clock::now());
  auto kept = scrub_breadcrumb(std::move(crumb));
  if (!kept) return;
  std::lock_guard lk(mu_);
  breadcrumbs_.push_back(std::move(*kept));
  while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
}

bool CrashClient::flush(std::chrono::milliseconds timeout) { return transport_ ? transport_->flush(timeout) : true; }

std::shared_ptr<CrashClient> crash_client() {
  std::lock_guard lk(client_mutex());
  return client_cell();
}

std::shared_ptr<CrashClient> set_crash_client(std::shared_ptr<CrashClient> client) {
  std::lock_guard lk(client_mutex());
  return std::exchange(client_cell(), std::move(client));
}

CrashReporterGuard::~CrashReporterGuard() {
  if (!active_) return;
  if (auto old = set_crash_client(nullptr)) old->flush(std::chrono::seconds(2));
}

CrashReporterGuard init_crash_reporter(std::function<std::string_view()> app_mode) {
  ClientOptions options;
  options.release = fmt::format("quorel@{}", QUOREL_VERSION);
  options.environment = "production";
  options.max_breadcrumbs = 100;
  options.app_mode = std::move(app_mode);
  std::shared_ptr<Transport> transport;
  if (auto text = platform::env(kCrashDsnVariable); text && !text->empty()) {
    // The DSN itself stays out of the log.
    if (auto dsn = parse_dsn(*text)) {
      transport = make_http_transport(std::move(*dsn));
      log::info(crash_target(), "crash reports are sent");
    } else {
      log::warn(crash_target(), "crash reports are not sent", {{"error", dsn.error()}});
    }
  } else {
    log::info(crash_target(), "no crash-report DSN configured; crash reports are not sent");
  }
  set_crash_client(std::make_shared<CrashClient>(std::move(options), std::move(transport)));
  static std::once_flag once;
  std::call_once(once, [] { g_previous_terminate = std::set_terminate(report_and_terminate); });
  return CrashReporterGuard(true);
}

void capture_message(std::string text, Level level) {
  if (auto client = crash_client()) client->capture_message(std::move(text), level);
}

void capture_command_failure(CrashClient* client, std::atomic<std::uint32_t>& counter, std::string_view shell,
                             std::string_view command, std::string_view kind, std::string_view detail) {
  if (listed(kExpectedCommands, command) || listed(kExpectedCodes, kind) || listed(kExpectedCodes, detail)) return;
  if (counter.fetch_add(1) >= kFailureReportCap) return;
  if (!client) return;
  // Redacted before it is cut, so no part of an identity number or address is left at the cut.
  auto cut = cut_chars(redact_text(detail), kFailureDetailChars);
  Event e;
  e.level = Level::warning;
  e.message = fmt::format("{} failed ({})", command, kind);
  e.tags["command"] = valid_utf8(command);
  e.tags["shell"] = valid_utf8(shell);
  e.tags["error_kind"] = valid_utf8(kind);
  e.extra["error_detail"] = std::move(cut);
  client->capture_event(std::move(e));
}

void capture_command_failure(std::string_view shell, std::string_view command, std::string_view kind,
                             std::string_view detail) {
  auto client = crash_client();
  capture_command_failure(client.get(), g_failure_report_count, shell, command, kind, detail);
}

}  // namespace quorel::telemetry
