// Which server generation answers at a typed address, and at which base address; the connection
// with options of its own (time-outs, trust anchors).
#pragma once

#include "libs/lila/client.hpp"
#include "libs/lila/http.hpp"

#include <memory>
#include <string>

namespace quorel::lila {

struct DetectedServer {
  LilaGeneration generation;
  std::string base;  // without a trailing "/"
};

runtime::awaitable<LilaResult<DetectedServer>> lila_detect_generation(LilaHttp& http, std::string typed);

// lila_connect with the connection's own HTTP options.
runtime::awaitable<LilaResult<std::unique_ptr<LilaClient>>> lila_connect_with(std::string base_url,
                                                                            std::string user_name,
                                                                            std::string password,
                                                                            LilaHttpOptions options);

}  // namespace quorel::lila
