// What a request sends that an answer may hand back: the credentials in its headers and the
// session cookies of a client's store. Error texts built from an outside server's answer take
// these out (util::outside_text), whatever form the server repeats them in.
//
//   auto head = util::outside_text(reply.body, net::sent_credentials(request.headers));
#pragma once

#include "net/http_client.hpp"

#include <string>
#include <vector>

namespace quorel::net {

// The values of Authorization and Proxy-Authorization (whole and after the scheme), of Cookie
// (whole and each cookie's value), and of every header whose name speaks of a token, key,
// secret, signature, password or session.
std::vector<std::string> sent_credentials(const Headers& headers);

// The values of the cookies in the client's store (none without one): what it sends as its session.
std::vector<std::string> cookie_values(const HttpClient& client);

}  // namespace quorel::net
