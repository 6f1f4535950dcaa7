// The HTTP side of one Lila connection: a libcurl client of its own with a cookie store, TLS
// verified against the system CA store, time-outs, and redirects followed only inside the origin
// the user typed, so that a page can never send the sign-in or its cookies elsewhere.
#pragma once

#include "libs/lila/client.hpp"
#include "net/http_client.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::lila {

struct LilaReply {
  long status = 0;
  std::string final_url;  // after redirects
  std::string body;       // UTF-8; invalid bytes became U+FFFD
};

struct LilaHttpOptions {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds timeout{60000};  // the whole exchange of one request
  std::optional<std::string> ca_file;        // trust anchors in place of the system store
};

inline constexpr int kLilaMaxRedirects = 10;

class LilaHttp {
 public:
  // `origin` is "scheme://host[:port]" of the typed address. Throws std::runtime_error when the
  // HTTP client cannot be built.
  LilaHttp(std::string origin, LilaHttpOptions options = {});

  const std::string& origin() const { return origin_; }

  // Sends the request, following redirects inside the origin; an error text of the exchange
  // otherwise (a refused redirect names the address it pointed to).
  runtime::awaitable<LilaResult<LilaReply>> send(net::HttpRequest request);

  // A credential this connection sends (the password), to be taken out of error texts.
  void add_secret(std::string secret);
  // What this connection sends that an echoing server could hand back: the added secrets and the
  // values of the session cookies in its store.
  std::vector<std::string> secrets() const;

 private:
  std::string origin_;
  std::shared_ptr<const net::HttpClient> client_;
  std::vector<std::string> secrets_;  // added before the first request; read-only after
};

// The fields as an application/x-www-form-urlencoded body (net::form_urlencode), joined by "&".
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without white space at its start.
std::string_view skip_leading_white_space(std::string_view text);

}  // namespace quorel::lila
