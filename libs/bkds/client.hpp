// The BKDS client: the ministry's attendance API behind a transport (plain HTTP, or the signed-in
// browser tab that carries the site's own origin), the token refresh with rotation, the
// institution reference and the paged daily activity. Calls block: run them on the blocking pool.
#pragma once

#include "libs/bkds/records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::bkds {

enum class BkdsErrorKind { http, session_expired, api, transport, bad_response };
// What kind of HTTP-level failure an `http` error is.
enum class BkdsHttpKind { timeout, connect, request, other };

struct BkdsError {
  BkdsErrorKind kind = BkdsErrorKind::transport;
  BkdsHttpKind http_kind = BkdsHttpKind::other;
  long status = 0;      // api: the reply's status; session_expired: 401
  std::string message;  // the cause, or the api reply's text
  std::vector<std::string> causes;

  // "HTTP error: …", "BKDS session expired; browser login required", "BKDS API error (HTTP n): …",
  // "BKDS transport error: …", "unexpected BKDS response: …".
  std::string text() const;
  // "http_timeout", "http_connect", "http_request", "http_other", "session_expired", "api",
  // "transport", "bad_response".
  std::string_view report_kind() const;
  // The status the failure report carries: 401 for session_expired, the status for api.
  std::optional<long> report_status() const;
  // The text followed by each cause, joined with " │ ".
  std::string detail() const;
  // Worth another attempt: an HTTP time-out, connect or send failure, or an API status from 500.
  bool retryable() const;

  static BkdsError http(BkdsHttpKind k, std::string cause);
  static BkdsError expired();
  // `secrets`: the tokens the request carried, taken out wherever the body repeats them.
  static BkdsError api(long status, std::string_view body, std::span<const std::string_view> secrets = {});
  static BkdsError transport_error(std::string cause);
  static BkdsError bad(std::string cause);
};

// A reply as the client reads it.
struct BkdsReply {
  long status = 0;
  std::string body;
};

// How the client reaches the API: full addresses, an optional bearer token.
class BkdsTransport {
 public:
  virtual ~BkdsTransport() = default;
  virtual std::expected<BkdsReply, BkdsError> get(const std::string& url, const std::optional<std::string>& bearer) = 0;
  virtual std::expected<BkdsReply, BkdsError> post_json(const std::string& url, const std::string& json_body) = 0;
};

// The BKDS site and API addresses: QUOREL_BKDS_SITE_URL and QUOREL_BKDS_API_URL when set, else the
// ministry's own (docs/decisions.md). Without a trailing slash.
std::string bkds_site_url();
std::string bkds_api_url();

// The HTTP transport: a desktop browser's User-Agent, the site as Origin and Referer, 30 s per
// request, 10 s to connect. Fails only when the HTTP client cannot be set up.
std::expected<std::shared_ptr<BkdsTransport>, BkdsError> bkds_transport_defaults(std::string site_url = bkds_site_url());

// A client with an access token and the refresh token it holds now (rotated by the server).
class BkdsClient {
 public:
  BkdsClient(std::shared_ptr<BkdsTransport> transport, std::string api_base, std::string refresh_token);

  // POST /users/login/refresh/ {"refresh": token}: 400 and 401 are an expired session.
  std::expected<void, BkdsError> refresh();
  // GET /users/get-data/: the institution reference (rem.uuid).
  std::expected<std::string, BkdsError> institution();
  // A GET of an API path (with its query) under the access token, the reply read by the common
  // rules: 401 expired, other non-2xx an API error.
  std::expected<std::string, BkdsError> get_ok(const std::string& path_and_query);

  const std::string& refresh_token() const { return refresh_; }
  const std::string& api_base() const { return base_; }

 private:
  std::shared_ptr<BkdsTransport> transport_;
  std::string base_;
  std::string refresh_;
  std::string access_;
};

// A ready client: refreshed, with the institution reference.
struct BkdsSession {
  std::shared_ptr<BkdsClient> client;
  std::string institution;
};

// Refresh then get-data over the transport.
std::expected<BkdsSession, BkdsError> bkds_session_step(std::shared_ptr<BkdsTransport> transport, std::string api_base,
                                                        std::string refresh_token);

// The page size of the daily-activity reads.
inline constexpr int kDailyActivityPageSize = 500;
// "/activity/daily-activity/each-individual/?rem=…&start_date=…&end_date=…&page=n&page_size=500".
std::string daily_activity_path(std::string_view institution, std::string_view first_day, std::string_view last_day,
                                int page);

// Every page of the institution's daily activity for the days (dates as "%Y-%m-%d"), while the
// last page had a row and fewer than `count` rows were read. Each row's times are checked.
std::expected<std::vector<DailyActivityRow>, BkdsError> bkds_fetch_daily_activity(BkdsClient& client,
                                                                                  std::string_view institution,
                                                                                  std::string_view first_day,
                                                                                  std::string_view last_day);

// The first row of each uuid, in order.
std::vector<DailyActivityRow> bkds_dedupe_individuals(std::vector<DailyActivityRow> rows);

// The host is "localhost" (any case), 127.x.x.x or [::1].
bool is_loopback_base_url(std::string_view url);

// Records a failed BKDS step with the crash reporter: integration, stage, kind, status and the
// detail with credentials taken out.
void report_integration_failure(std::string_view integration, std::string_view stage, std::string_view kind,
                                std::optional<long> status, std::string_view detail);

// A connect-stage failure as the callers answer it: nothing for an expired session (a sign-in is
// needed), else (reported first when `report`) "BKDS oturumu yenilenemedi: " and the error's text.
std::optional<std::string> bkds_connect_error_text(const BkdsError& error, bool report);

}  // namespace quorel::bkds
