#include "web_api/responses.hpp"

#include "log/log.hpp"

namespace quorel::web_api {

void log_api_error(std::string_view prefix, std::string_view text) {
  static const std::string target = log::target("web_server::responses");
  if (!log::enabled(log::Level::error, target)) return;
  std::string message(prefix);
  message += text;
  log::error(target, message);
}

http::Response ok_or_internal_error(std::expected<void, std::string> outcome) {
  if (outcome) return http::Response::json(200, std::string(kDoneBody));
  log_api_error("api yazma hatası: ", outcome.error());
  return http::internal_error();
}

}  // namespace quorel::web_api
