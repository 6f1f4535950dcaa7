#include "libs/lila/client.hpp"

#include "libs/lila/detect.hpp"
#include "libs/lila/http.hpp"
#include "libs/lila/parse.hpp"
#include "libs/lila/v4.hpp"
#include "libs/lila/v6.hpp"
#include "log/log.hpp"
#include "util/outside_text.hpp"

#include <algorithm>
#include <stdexcept>

namespace quorel::lila {

std::string display_lila_error(const LilaError& e) {
  switch (e.kind) {
    case LilaError::Kind::Http: return "HTTP error: " + e.text;
    case LilaError::Kind::LoginFailed: return "login failed: " + e.text;
    case LilaError::Kind::LoginParse: return "login page parse failed: " + e.text;
    case LilaError::Kind::Api: return "Lila API error: " + e.text;
    case LilaError::Kind::Unexpected: return "unexpected response: " + e.text;
    case LilaError::Kind::DateTime: return "date/time parse error: " + e.text;
    case LilaError::Kind::UnsupportedVersion: return "desteklenmeyen Lila sürümü: " + e.text;
  }
  return e.text;
}

namespace {

LilaError without(LilaError e, const std::vector<std::string>& secrets) {
  e.text = util::redact_secrets(std::move(e.text), secrets);
  return e;
}

}  // namespace

template <class T>
LilaResult<T> LilaClient::without_secrets(LilaResult<T> result) const {
  if (result || !secrets_) return result;
  return std::unexpected(without(std::move(result.error()), secrets_()));
}

runtime::awaitable<LilaResult<LilaPlanList>> LilaClient::fetch_plans(Date first, Date last) {
  auto list = without_secrets(co_await backend_->fetch_plans(first, last));
  if (!list) co_return list;
  // Both generations answer the same contract: only the range, sorted by date.
  std::erase_if(list->lessons, [&](const LilaLesson& l) { return l.date < first || l.date > last; });
  std::stable_sort(list->lessons.begin(), list->lessons.end(),
                   [](const LilaLesson& a, const LilaLesson& b) { return a.date < b.date; });
  co_return list;
}

runtime::awaitable<LilaResult<LilaPlanList>> LilaClient::fetch_plans_for_day(Date date) {
  co_return co_await fetch_plans(date, date);
}

runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> LilaClient::fetch_saat_day(Date date) {
  co_return without_secrets(co_await backend_->fetch_saat_day(date));
}

runtime::awaitable<LilaResult<void>> LilaClient::save_saat(const LilaSaatEntry& entry, TimeOfDay time) {
  co_return without_secrets(co_await backend_->save_saat(entry, time));
}

runtime::awaitable<void> LilaClient::reset_cache() { co_await backend_->reset_cache(); }

runtime::awaitable<LilaResult<std::vector<LilaSaatEntry>>> lila_fetch_saat_day(LilaClient& client, Date date) {
  co_return co_await client.fetch_saat_day(date);
}

runtime::awaitable<LilaResult<std::unique_ptr<LilaClient>>> lila_connect(std::string base_url, std::string user_name,
                                                                       std::string password) {
  LilaHttpOptions options;
  co_return co_await lila_connect_with(std::move(base_url), std::move(user_name), std::move(password), options);
}

runtime::awaitable<LilaResult<std::unique_ptr<LilaClient>>> lila_connect_with(std::string base_url,
                                                                            std::string user_name,
                                                                            std::string password,
                                                                            LilaHttpOptions options) {
  auto candidates = lila_normalize_base_url(base_url);
  if (!candidates) co_return std::unexpected(candidates.error());
  // Every candidate shares the typed origin; redirects and forms may not leave it.
  auto typed = parse_url(candidates->back());
  std::string origin = typed ? typed->origin() : candidates->back();
  if (typed && typed->scheme == "http")
    log::warn(log::target("lila"), "Lila adresi şifresiz http kullanıyor; parola ağda açık gider: " + origin);
  std::shared_ptr<LilaHttp> http;
  try {
    http = std::make_shared<LilaHttp>(origin, std::move(options));
  } catch (const std::exception& e) {
    co_return std::unexpected(LilaError::http(e.what()));
  }
  http->add_secret(password);
  auto keep_out = [http] { return http->secrets(); };
  auto detected = co_await lila_detect_generation(*http, base_url);
  if (!detected) co_return std::unexpected(without(std::move(detected.error()), keep_out()));
  std::unique_ptr<LilaClient> client;
  if (detected->generation == LilaGeneration::V6) {
    auto login = co_await lila_v6_login(*http, detected->base, user_name, password);
    if (!login) co_return std::unexpected(without(std::move(login.error()), keep_out()));
    auto session = std::make_unique<LilaV6Session>(http, detected->base, std::move(user_name), std::move(password));
    client = std::make_unique<LilaClient>(LilaGeneration::V6, std::move(session));
  } else {
    auto app_base = co_await lila_v4_login(*http, detected->base, user_name, password);
    if (!app_base) co_return std::unexpected(without(std::move(app_base.error()), keep_out()));
    auto session = std::make_unique<LilaV4Session>(http, std::move(*app_base), std::move(user_name), std::move(password));
    client = std::make_unique<LilaClient>(LilaGeneration::V4, std::move(session));
  }
  client->set_secrets(std::move(keep_out));
  co_return client;
}

}  // namespace quorel::lila
