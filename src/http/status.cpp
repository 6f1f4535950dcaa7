#include "http/status.hpp"

#include <boost/beast/http/status.hpp>

namespace quorel::http {

std::string_view reason_phrase(int status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return {reason.data(), reason.size()};
}

}  // namespace quorel::http
