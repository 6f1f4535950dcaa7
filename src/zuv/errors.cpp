#include "zuv/errors.hpp"

namespace quorel::zuv {

std::string to_string(const ZuvAuthError& e) {
  struct V {
    std::string operator()(const ZuvAuthError::Http& h) const { return "http: " + h.error.message; }
    std::string operator()(const ZuvAuthError::InvalidCredentials&) const { return "invalid credentials"; }
    std::string operator()(const ZuvAuthError::InvalidRefreshToken&) const { return "invalid refresh token"; }
    std::string operator()(const ZuvAuthError::Server& s) const { return "server error: " + s.message; }
  };
  return std::visit(V{}, e.kind);
}

std::string to_string(const ZuvError& e) {
  struct V {
    std::string operator()(const ZuvError::Http& h) const { return "http: " + h.error.message; }
    std::string operator()(const ZuvError::Auth& a) const { return "auth: " + to_string(a.error); }
    std::string operator()(const ZuvError::NotAuthenticated&) const { return "not authenticated"; }
    std::string operator()(const ZuvError::BadStatus& b) const {
      return "bad status " + std::to_string(b.status) + ": " + b.body;
    }
  };
  return std::visit(V{}, e.kind);
}

}  // namespace quorel::zuv
