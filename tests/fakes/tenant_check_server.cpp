#include "fakes/tenant_check_server.hpp"

#include <nlohmann/json.hpp>

namespace quorel::fakes {

namespace {

FakeResponse tagged(const char* status, const std::string& kurum_adi, const std::string& mernis_kodu) {
  nlohmann::ordered_json j;
  j["status"] = status;
  j["kurum_adi"] = kurum_adi;
  j["mernis_kodu"] = mernis_kodu;
  return FakeResponse::json(j.dump());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string form_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

FakeTenantCheckServer::FakeTenantCheckServer(std::uint16_t port) : http_("127.0.0.1", port), answer_(no_match()) {
  http_.on("GET", "/check", [this](const FakeRequest&) {
    std::lock_guard lk(mu_);
    if (!script_.empty()) {
      auto next = std::move(script_.front());
      script_.pop_front();
      return next;
    }
    return answer_;
  });
}

void FakeTenantCheckServer::set_answer(FakeResponse answer) {
  std::lock_guard lk(mu_);
  answer_ = std::move(answer);
}

void FakeTenantCheckServer::script(std::vector<FakeResponse> answers) {
  std::lock_guard lk(mu_);
  for (auto& a : answers) script_.push_back(std::move(a));
}

std::vector<QueryPairs> FakeTenantCheckServer::queries() const {
  std::vector<QueryPairs> out;
  for (const auto& r : http_.requests()) {
    QueryPairs pairs;
    std::size_t at = 0;
    while (at < r.query.size()) {
      auto amp = r.query.find('&', at);
      auto part = r.query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      auto eq = part.find('=');
      pairs.emplace_back(form_decode(part.substr(0, eq)), eq == std::string::npos ? "" : form_decode(part.substr(eq + 1)));
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
    out.push_back(std::move(pairs));
  }
  return out;
}

FakeResponse FakeTenantCheckServer::no_match() { return FakeResponse::json(R"({"status":"no_match"})"); }

FakeResponse FakeTenantCheckServer::single(const std::string& kurum_adi, const std::string& mernis_kodu) {
  return tagged("single", kurum_adi, mernis_kodu);
}

FakeResponse FakeTenantCheckServer::kurum_kodu_match(const std::string& kurum_adi, const std::string& mernis_kodu) {
  return tagged("kurum_kodu_match", kurum_adi, mernis_kodu);
}

FakeResponse FakeTenantCheckServer::ambiguous(const std::string& candidates) {
  return FakeResponse::json(R"({"status":"ambiguous","candidates":)" + candidates + "}");
}

}  // namespace quorel::fakes
