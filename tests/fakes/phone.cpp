#include "fakes/phone.hpp"

#include "fakes/sealed.hpp"
#include "fakes/socket_wait.hpp"

#include "http/ws_client.hpp"
#include "runtime/runtime.hpp"
#include "support/time_scale.hpp"
#include "util/base64.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <future>

namespace quorel::fakes {

namespace {

using Key = std::array<std::uint8_t, 32>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

std::string phone_hex(const std::uint8_t* d, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}

// The phone's fresh X25519 pair: the public half, and the shared secret with the desktop's key.
struct Agreement {
  Key public_key{};
  Key shared{};
};
std::optional<Agreement> phone_agree(const Key& server_public) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_keygen(gen.get(), &raw) != 1) return std::nullopt;
  std::unique_ptr<EVP_PKEY, PkeyFree> mine(raw);
  Agreement a;
  std::size_t n = a.public_key.size();
  if (EVP_PKEY_get_raw_public_key(mine.get(), a.public_key.data(), &n) != 1 || n != 32) return std::nullopt;
  std::unique_ptr<EVP_PKEY, PkeyFree> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, server_public.data(), server_public.size()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> derive(EVP_PKEY_CTX_new(mine.get(), nullptr));
  n = a.shared.size();
  if (!peer || !derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
      EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 || EVP_PKEY_derive(derive.get(), a.shared.data(), &n) != 1 ||
      n != 32) {
    return std::nullopt;
  }
  return a;
}

std::optional<Key> phone_hkdf(const Key& shared, const std::string& salt, std::string_view info) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  Key out{};
  std::size_t n = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                  static_cast<int>(salt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), shared.data(), static_cast<int>(shared.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

struct FakePhone::Impl : SocketCalls {
  Key server_key{};
  std::optional<Key> key;
  std::string peer_id = "phone";
  std::deque<nlohmann::json> frames;  // read while waiting for something else

  std::expected<nlohmann::json, PhoneEnd> read(std::chrono::milliseconds limit) {
    for (;;) {
      auto got = run(ws->read(), limit);
      if (!got) return std::unexpected(PhoneEnd{false, std::nullopt, "timed out"});
      if (!*got) return std::unexpected(PhoneEnd{got->error().closed, got->error().code, got->error().reason});
      auto value = nlohmann::json::parse((*got)->data, nullptr, false);
      if (value.is_object()) return value;
    }
  }

  // The next frame of that kind, earlier ones kept back.
  std::expected<nlohmann::json, PhoneEnd> next_of(std::string_view kind, std::chrono::milliseconds limit) {
    for (auto it = frames.begin(); it != frames.end(); ++it) {
      if (it->value("kind", "") == kind) {
        auto f = std::move(*it);
        frames.erase(it);
        return f;
      }
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(PhoneEnd{false, std::nullopt, "timed out"});
      auto f = read(left);
      if (!f) return f;
      if (f->value("kind", "") == kind) return f;
      frames.push_back(std::move(*f));
    }
  }

  std::expected<nlohmann::json, PhoneEnd> opened(std::expected<nlohmann::json, PhoneEnd> frame) {
    if (!frame) return frame;
    if (!key) return std::unexpected(PhoneEnd{false, std::nullopt, "no session key"});
    auto plain = open_sealed(*key, (*frame)["payload"]);
    auto value = plain ? nlohmann::json::parse(*plain, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (value.is_discarded()) return std::unexpected(PhoneEnd{false, std::nullopt, "payload did not open"});
    return value;
  }
};

FakePhone::FakePhone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakePhone::~FakePhone() {
  if (impl_->ws) impl_->ws->drop();
  impl_->rt.shutdown();
}

std::expected<std::unique_ptr<FakePhone>, std::string> FakePhone::connect(const std::string& url, const Key& server_key,
                                                                          std::chrono::milliseconds limit) {
  limit = test::scaled(limit);
  auto impl = std::make_unique<Impl>();
  impl->server_key = server_key;
  if (auto opened = impl->connect(url, limit); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<FakePhone>(new FakePhone(std::move(impl)));
}

std::expected<void, std::string> FakePhone::handshake(std::chrono::milliseconds limit) {
  auto agreed = phone_agree(impl_->server_key);
  if (!agreed) return std::unexpected(std::string("key agreement failed"));
  const nlohmann::json frame = {{"kind", "handshake"},
                                {"payload", {{"client_eph_pub", phone_hex(agreed->public_key.data(), 32)}}}};
  if (!send_raw(frame.dump())) return std::unexpected(std::string("send failed"));
  auto ready = impl_->next_of("ready", test::scaled(limit));
  if (!ready) return std::unexpected("no ready: " + ready.error().reason);
  if (!(*ready)["peer_id"].is_string()) return std::unexpected(std::string("ready without peer_id"));
  impl_->peer_id = (*ready)["peer_id"].get<std::string>();
  impl_->key = phone_hkdf(agreed->shared, impl_->peer_id, "quorel-mobile-v1");
  if (!impl_->key) return std::unexpected(std::string("hkdf failed"));
  return {};
}

bool FakePhone::subscribe() { return send_raw(nlohmann::json{{"kind", "sub"}}.dump()); }

std::expected<nlohmann::json, PhoneEnd> FakePhone::call(const nlohmann::json& request, std::chrono::milliseconds limit) {
  if (!impl_->key) return std::unexpected(PhoneEnd{false, std::nullopt, "no session key"});
  const nlohmann::json frame = {{"kind", "rpc_req"}, {"payload", seal(*impl_->key, request.dump())}};
  if (!send_raw(frame.dump())) return std::unexpected(PhoneEnd{false, std::nullopt, "send failed"});
  return impl_->opened(impl_->next_of("rpc_resp", test::scaled(limit)));
}

std::expected<nlohmann::json, PhoneEnd> FakePhone::next_event(std::chrono::milliseconds limit) {
  return impl_->opened(impl_->next_of("event", test::scaled(limit)));
}

std::expected<nlohmann::json, PhoneEnd> FakePhone::next_frame(std::chrono::milliseconds limit) {
  if (!impl_->frames.empty()) {
    auto f = std::move(impl_->frames.front());
    impl_->frames.pop_front();
    return f;
  }
  return impl_->read(test::scaled(limit));
}

bool FakePhone::send_raw(std::string text) {
  auto r = impl_->run(impl_->ws->send_text(std::move(text), std::chrono::seconds(5)), std::chrono::seconds(6));
  return r && *r;
}

void FakePhone::close() { impl_->run(impl_->ws->close(), std::chrono::seconds(2)); }

const std::string& FakePhone::peer_id() const { return impl_->peer_id; }

std::optional<Key> phone_key_from_hex(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  Key out{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace quorel::fakes
