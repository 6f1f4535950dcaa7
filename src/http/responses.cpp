#include "http/responses.hpp"

namespace quorel::http {

Response internal_error() { return Response::json(500, std::string(kInternalErrorBody)); }

}  // namespace quorel::http
