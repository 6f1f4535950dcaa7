#include "client_runtime/config.hpp"

#include "db/secrets.hpp"
#include "log/log.hpp"
#include "platform/file_write.hpp"
#include "util/base64.hpp"
#include "util/fd.hpp"
#include "util/utf8.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  const auto file = data_dir / kClientConfigFile;
  std::string content;
  auto failure = [&](int err) {
    log::warn(client_config_target(), "client.json okunamadı", {{"error", std::strerror(err)}, {"path", file.string()}});
    return NoClientConfig{};
  };
  {
    util::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) return NoClientConfig{};
      return failure(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(errno);
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    char buf[4096];
    for (;;) {
      auto n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure(errno);
      }
      if (n == 0) break;
      content.append(buf, static_cast<std::size_t>(n));
    }
  }
  auto config = wire::read_text<ClientConfig>(content);
  if (!config) {
    log::warn(client_config_target(), "client.json bozuk — kurulum gerekli",
              {{"error", config.error().text()}, {"path", file.string()}});
    return NeedsSetup{};
  }
  if (config->mode != "client" || util::trim_white_space(config->hub_url).empty()) {
    log::warn(client_config_target(), "client.json eksik/uyumsuz — kurulum gerekli", {{"path", file.string()}});
    return NeedsSetup{};
  }
  return std::move(*config);
}

std::expected<void, std::string> save_client_config(const std::filesystem::path& data_dir, const ClientConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ec.message());
  // The file may hold the sealed session token: readable by its owner only. The writer syncs the
  // folder too: after a power cut it names the new file, not the old one or an empty one.
  return platform::write_private_file(data_dir / kClientConfigFile, client_config_text(config));
}

std::expected<void, std::string> delete_client_config(const std::filesystem::path& data_dir) {
  if (::unlink((data_dir / kClientConfigFile).c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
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
