#include "net/async_send.hpp"

#include "runtime/runtime.hpp"

namespace quorel::net {

runtime::awaitable<std::expected<HttpResponse, HttpError>> async_send(std::shared_ptr<const HttpClient> http,
                                                                     HttpRequest request) {
  auto job = [http = std::move(http), request = std::move(request)] { return http->send(request); };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace quorel::net
