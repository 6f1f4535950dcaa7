#include "libs/lila/detect.hpp"

#include "libs/lila/parse.hpp"

namespace quorel::lila {

runtime::awaitable<LilaResult<DetectedServer>> lila_detect_generation(LilaHttp& http, std::string typed) {
  auto candidates = lila_normalize_base_url(typed);
  if (!candidates) co_return std::unexpected(candidates.error());
  for (const auto& candidate : *candidates) {
    net::HttpRequest get;
    get.url = candidate + "/";
    auto reply = co_await http.send(std::move(get));
    if (!reply) continue;
    auto generation = lila_classify_login_page(reply->body);
    if (!generation) continue;
    auto final_url = parse_url(reply->final_url);
    if (!final_url) continue;
    std::string base = *generation == LilaGeneration::V6 ? lila_v6_base_from_url(*final_url)
                                                         : lila_v4_base_from_url(*final_url);
    co_return DetectedServer{*generation, std::move(base)};
  }
  std::string tried;
  for (const auto& c : *candidates) tried += (tried.empty() ? "" : ", ") + c;
  co_return std::unexpected(LilaError::login_parse("Lila sürümü/base belirlenemedi (denenenler: " + tried + ")"));
}

}  // namespace quorel::lila
