#include "client_runtime/config.hpp"

#include "db/secrets.hpp"
#include "log/log.hpp"
#include "util/base64.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fstream>
#include <sstream>

namespace quorel::client_runtime {

QUOREL_WIRE_DEFINE(ClientConfig, "ClientConfig",
                   wire::field<&ClientConfig::mode>("mode"),
                   wire::field<&ClientConfig::hub_url>("hub_url"),
                   wire::field<&ClientConfig::session_token_enc>("session_token_enc", wire::kOmitNone | wire::kLeaveOff),
                   wire::field<&ClientConfig::session_token_nonce>("session_token_nonce", wire::kOmitNone | wire::kLeaveOff),
                   wire::field<&ClientConfig::persist_session>("persist_session", wire::kDefault),
                   wire::field<&ClientConfig::remembered_username>("remembered_username", wire::kOmitNone | wire::kLeaveOff),
                   wire::field<&ClientConfig::cached_user_id>("cached_user_id", wire::kOmitNone | wire::kLeaveOff),
                   wire::field<&ClientConfig::cached_username>("cached_username", wire::kOmitNone | wire::kLeaveOff))

QUOREL_WIRE_DEFINE(FetchResult, "FetchResult",
                   wire::field<&FetchResult::status>("status"),
                   wire::field<&FetchResult::body>("body", wire::kDefault),
                   wire::field<&FetchResult::error>("error", wire::kLeaveOff))

namespace {

const std::string& client_config_target() {
  static const std::string t = log::target("client_runtime");
  return t;
}

}  // namespace

std::string client_config_text(const ClientConfig& config) { return wire::write(config, wire::Style::pretty); }

ClientConfigLoad load_client_config(const std::filesystem::path& data_dir) {
  auto file = data_dir / kClientConfigFile;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return NoClientConfig{};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  if (!in || !(content << in.rdbuf())) {
    std::string why = ec ? ec.message() : "read failed";
    log::warn(client_config_target(), "client.json okunamadı", {{"error", why}});
    return NoClientConfig{};
  }
  auto config = wire::read_text<ClientConfig>(content.str());
  if (!config) {
    log::warn(client_config_target(), "client.json bozuk — kurulum gerekli", {{"error", config.error().text()}});
    return NeedsSetup{};
  }
  auto trimmed = config->hub_url;
  auto first = trimmed.find_first_not_of(" \t\r\n");
  if (config->mode != "client" || first == std::string::npos) {
    log::warn(client_config_target(), "client.json eksik/uyumsuz — kurulum gerekli");
    return NeedsSetup{};
  }
  return std::move(*config);
}

std::expected<void, std::string> save_client_config(const std::filesystem::path& data_dir, const ClientConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ec.message());
  // The file may hold the sealed session token: readable by its owner only.
  return config::write_private_file(data_dir / kClientConfigFile, client_config_text(config));
}

config::Key32 client_sealing_key(const config::Key32& master_key) {
  static constexpr char kLabel[] = "quorel client.json session token v1";
  config::Key32 out{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", digest, 0),
      OSSL_PARAM_construct_octet_string("key", const_cast<std::uint8_t*>(master_key.data()), master_key.size()),
      OSSL_PARAM_construct_octet_string("info", const_cast<char*>(kLabel), sizeof kLabel - 1),
      OSSL_PARAM_construct_end()};
  bool ok = ctx && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  if (!ok) throw std::runtime_error("HKDF unavailable");
  return out;
}

std::expected<void, std::string> store_session_token(ClientConfig& config, const config::Key32& key,
                                                     std::string_view token) {
  if (token.empty()) {
    config.session_token_enc.reset();
    config.session_token_nonce.reset();
    return {};
  }
  auto sealed = db::encrypt_secret(key, token);
  if (!sealed) return std::unexpected(sealed.error().to_string());
  config.session_token_enc = util::base64_encode(sealed->ciphertext);
  config.session_token_nonce = util::base64_encode(sealed->nonce);
  return {};
}

std::optional<std::string> decrypt_hub_session_token(const ClientConfig& config, const config::Key32& key) {
  if (!config.session_token_enc || !config.session_token_nonce) return std::nullopt;
  auto ciphertext = util::base64_decode(*config.session_token_enc);
  auto nonce = util::base64_decode(*config.session_token_nonce);
  if (!ciphertext || !nonce) return std::nullopt;
  db::SealedSecret sealed{std::move(*ciphertext), std::move(*nonce)};
  auto plain = db::decrypt_secret_text(key, sealed);
  if (!plain) return std::nullopt;
  // The token must be valid UTF-8: read it back through the wire reader as a JSON string.
  std::string quoted;
  wire::append_escaped(quoted, *plain);
  auto text = wire::read_text<std::string>(quoted);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<FetchReply, std::string> read_fetch_result(const nlohmann::json* script_value) {
  if (!script_value || !script_value->is_string()) return std::unexpected(std::string("evaluate returned non-string"));
  auto result = wire::read_text<FetchResult>(script_value->get_ref<const std::string&>());
  if (!result) return std::unexpected("bad fetch result: " + result.error().text());
  if (result->error) return std::unexpected(*result->error);
  return FetchReply{result->status, std::move(result->body)};
}

std::expected<std::string, std::string> evaluate_result_string(const nlohmann::json* script_value) {
  if (!script_value || !script_value->is_string()) return std::unexpected(std::string("evaluate_beklenmedik_tip"));
  return script_value->get<std::string>();
}

}  // namespace quorel::client_runtime
