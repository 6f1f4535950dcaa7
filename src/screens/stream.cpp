#include "screens/stream.hpp"

#include "db/secrets.hpp"
#include "runtime/clock.hpp"
#include "util/base64.hpp"
#include "util/pbkdf2.hpp"
#include "util/utf8.hpp"
#include "util/calendar.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>
#include <random>

namespace quorel::screens {

namespace {

constexpr std::size_t kStreamTag = 16;
using StreamCipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string stream_cipher_error() {
  const unsigned long e = ERR_get_error();
  if (e == 0) return "aead error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

}  // namespace

std::expected<ScreenKey, std::string> derive_screen_key(const config::Key32& master, const ScreenRecord& screen,
                                                        KeyTexts texts) {
  const bool local = texts == KeyTexts::local;
  if (screen.password_nonce.size() != 12) return std::unexpected(local ? "password nonce length" : "pw nonce length");
  auto password = db::decrypt_secret_text(master, db::SealedSecret{screen.password_enc, screen.password_nonce});
  std::string failure;
  if (!password) {
    failure = "aes-gcm failed: " + password.error().detail;
  } else if (!util::is_valid_utf8(*password)) {
    failure = "aes-gcm failed: utf8";
  }
  if (!failure.empty()) return std::unexpected((local ? "decrypt password: " : "decrypt pw: ") + failure);
  if (screen.kdf_salt.size() != 16) return std::unexpected(local ? "kdf_salt length" : "salt length");
  ScreenKey key{};
  const bool ok = util::pbkdf2_hmac(util::Pbkdf2Hash::Sha256, *password, screen.kdf_salt,
                                    std::min<std::uint32_t>(screen.kdf_iterations, INT32_MAX), key);
  OPENSSL_cleanse(password->data(), password->size());
  if (!ok) return std::unexpected(std::string("pbkdf2 failed"));
  return key;
}

std::expected<nlohmann::json, std::string> seal_screen_payload_with(const ScreenKey& key,
                                                                    std::span<const std::uint8_t> plain,
                                                                    const StreamNonce& nonce) {
  auto fail = [] { return std::unexpected("aes: " + stream_cipher_error()); };
  StreamCipher ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return fail();
  }
  std::vector<std::uint8_t> out(plain.size() + kStreamTag);
  int len = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1) {
    return fail();
  }
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kStreamTag), out.data() + plain.size()) !=
          1) {
    return fail();
  }
  return nlohmann::json{{"ciphertext", util::base64_encode(out)}, {"nonce", util::base64_encode(nonce)}};
}

std::expected<nlohmann::json, std::string> seal_screen_payload(const ScreenKey& key,
                                                               std::span<const std::uint8_t> plaintext) {
  StreamNonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return std::unexpected("aes: " + stream_cipher_error());
  }
  return seal_screen_payload_with(key, plaintext, nonce);
}

std::expected<nlohmann::json, std::string> seal_screen_payload(const ScreenKey& key, std::string_view plaintext) {
  return seal_screen_payload(key,
                             std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
}

std::optional<std::string> open_screen_payload(const ScreenKey& key, const nlohmann::json& sealed) {
  if (!sealed.is_object()) return std::nullopt;
  auto c = sealed.find("ciphertext");
  auto n = sealed.find("nonce");
  if (c == sealed.end() || n == sealed.end() || !c->is_string() || !n->is_string()) return std::nullopt;
  auto cipher = util::base64_decode(c->get<std::string>());
  auto nonce = util::base64_decode(n->get<std::string>());
  if (!cipher || !nonce) return std::nullopt;
  config::Key32 k;
  std::copy(key.begin(), key.end(), k.begin());
  auto plain = db::decrypt_secret_text(k, db::SealedSecret{std::move(*cipher), std::move(*nonce)});
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

std::string stream_server_time(util::TimePoint now) { return util::rfc3339_utc(now); }

// nlohmann::json keeps object keys sorted, which is the order every message is written in.
std::string handshake_message(std::string_view peer_id, const ScreenRecord& screen) {
  return nlohmann::json{{"t", "handshake"},
                        {"iterations", screen.kdf_iterations},
                        {"peer_id", peer_id},
                        {"salt", util::base64_encode(screen.kdf_salt)}}
      .dump();
}

std::string snapshot_message(ScreenKind kind, const nlohmann::json& payload, std::optional<std::string_view> peer_id,
                             std::string_view server_time) {
  nlohmann::json m{{"t", "snapshot"}, {"kind", wire_text(kind)}, {"payload", payload}, {"server_time", server_time}};
  if (peer_id) m["peer_id"] = *peer_id;
  return m.dump();
}

std::string snapshot_message_head(ScreenKind kind, std::string_view payload_json) {
  // The members in the order the writer sorts them: kind, payload, peer_id, server_time, t.
  std::string out;
  out.reserve(payload_json.size() + 48);
  out += R"({"kind":)";
  out += nlohmann::json(wire_text(kind)).dump();
  out += R"(,"payload":)";
  out += payload_json;
  return out;
}

std::string snapshot_message_tail(std::string_view peer_id, std::string_view server_time) {
  std::string out;
  out += R"(,"peer_id":)";
  out += nlohmann::json(peer_id).dump();
  out += R"(,"server_time":)";
  out += nlohmann::json(server_time).dump();
  out += R"(,"t":"snapshot"})";
  return out;
}

std::string snapshot_message_around(ScreenKind kind, std::string_view payload_json, std::string_view peer_id,
                                    std::string_view server_time) {
  return snapshot_message_head(kind, payload_json) + snapshot_message_tail(peer_id, server_time);
}

std::string ping_plaintext(std::string_view server_time) { return nlohmann::json{{"server_time", server_time}}.dump(); }

std::string ping_message(const nlohmann::json& payload, std::optional<std::string_view> peer_id) {
  nlohmann::json m{{"t", "ping"}, {"payload", payload}};
  if (peer_id) m["peer_id"] = *peer_id;
  return m.dump();
}

std::optional<std::string> jwt_audience(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto rest = token.substr(first + 1);
  const auto second = rest.find('.');
  const auto segment = rest.substr(0, second);
  if (segment.find('=') != std::string_view::npos) return std::nullopt;
  // base64url without padding, read through the standard alphabet.
  std::string text(segment);
  for (char& ch : text) {
    if (ch == '-') ch = '+';
    else if (ch == '_') ch = '/';
    else if (ch == '+' || ch == '/') return std::nullopt;
  }
  auto bytes = util::base64_decode_unpadded(text);
  if (!bytes) return std::nullopt;
  auto v = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto aud = v.find("aud");
  if (aud == v.end() || !aud->is_string()) return std::nullopt;
  return aud->get<std::string>();
}

std::string redact_token_in_url(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, q + 1));
  std::string_view rest = url.substr(q + 1);
  bool first = true;
  while (true) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    const auto key = pair.substr(0, pair.find('='));
    if (key == "token") {
      out.append("token=<redacted>");
    } else if (key == "code" && pair.size() > 7) {
      // The access code opens the screen or the phone link: its first two characters only.
      out.append(pair.substr(0, 7)).append("…");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

boost::asio::awaitable<WsSendResult> send_with_timeout(http::WsClient& ws, WsSendKind kind, std::string text,
                                                       std::chrono::milliseconds limit) {
  std::expected<void, std::string> done;
  switch (kind) {
    case WsSendKind::text: {
      auto sending = ws.send_text(std::move(text), limit);
      done = co_await std::move(sending);
      break;
    }
    case WsSendKind::ping: {
      auto pinging = ws.ping(std::move(text), limit);
      done = co_await std::move(pinging);
      break;
    }
    case WsSendKind::close: {
      auto closing = ws.close(std::nullopt, {}, limit);
      done = co_await std::move(closing);
      break;
    }
  }
  if (done) co_return WsSendResult{};
  if (done.error() == http::kWsTimedOut) co_return WsSendResult{WsSendResult::Outcome::timed_out, done.error()};
  co_return WsSendResult{WsSendResult::Outcome::failed, done.error()};
}

boost::asio::awaitable<WriteLoopEnd> run_write_loop(http::WsClient& ws, runtime::Receiver<std::string>& rx,
                                                    std::chrono::milliseconds keepalive,
                                                    std::chrono::milliseconds send_limit) {
  using boost::asio::experimental::awaitable_operators::operator||;
  auto clock = runtime::system_clock();
  auto next_tick = clock->steady_now() + keepalive;
  std::mt19937 coin{std::random_device{}()};
  WriteLoopEnd end;
  for (;;) {
    const auto left = next_tick - clock->steady_now();
    if (left > std::chrono::nanoseconds::zero()) {
      auto queued = rx.ready();
      auto sleeping = clock->sleep(left);
      co_await (std::move(queued) || std::move(sleeping));
    }
    bool tick = clock->steady_now() >= next_tick;
    std::optional<std::string> text;
    if (!tick || (coin() & 1U) != 0) text = rx.try_recv();
    if (text) tick = false;
    if (tick) {
      // Ticks that fell due during a long send follow one another.
      next_tick += keepalive;
      auto r = co_await send_with_timeout(ws, WsSendKind::ping, {}, send_limit);
      if (r.outcome != WsSendResult::Outcome::sent) {
        end = WriteLoopEnd{true, true, std::move(r), 0};
        break;
      }
      continue;
    }
    if (!text) {
      if (rx.is_finished()) break;
      continue;
    }
    const auto bytes = text->size();
    auto r = co_await send_with_timeout(ws, WsSendKind::text, std::move(*text), send_limit);
    if (r.outcome != WsSendResult::Outcome::sent) {
      end = WriteLoopEnd{true, false, std::move(r), bytes};
      break;
    }
  }
  rx.close();
  co_return end;
}

}  // namespace quorel::screens
