// Sending through an HttpClient from a coroutine: the blocking exchange runs on the blocking pool.
#pragma once

#include "net/http_client.hpp"
#include "runtime/condition.hpp"

#include <memory>

namespace quorel::net {

runtime::awaitable<std::expected<HttpResponse, HttpError>> async_send(std::shared_ptr<const HttpClient> http,
                                                                     HttpRequest request);

}  // namespace quorel::net
