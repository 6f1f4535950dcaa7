#include "client_runtime/runtime.hpp"

#include "log/log.hpp"

#include <openssl/crypto.h>

#include <mutex>
#include <stdexcept>

namespace quorel::client_runtime {

namespace {

const std::string& runtime_target() {
  static const std::string t = log::target("client_runtime");
  return t;
}

}  // namespace

HubClient::HubClient(std::filesystem::path data_dir, std::shared_ptr<const net::HttpClient> http, ClientConfig config,
                     config::Key32 token_key, std::optional<std::string> session_token)
    : data_dir_(std::move(data_dir)), http_(std::move(http)), token_key_(token_key), config_(std::move(config)) {
  if (session_token) session_token_.set(std::move(*session_token));
}

std::expected<net::HttpResponse, net::HttpError> HubClient::post_json(const std::string& url,
                                                                      const std::string& body) {
  // The sign-in carries neither the client header nor a cookie.
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  return http_->send(req);
}

void HubClient::set_session_token(std::string token) { session_token_.set(std::move(token)); }

std::expected<void, std::string> HubClient::edit_config(const ConfigEdit& f) {
  std::unique_lock lk(config_mu_);
  return f(config_, data_dir_);
}

namespace {

// Takes the item out of its slot, hands it over and answers the outcome; nothing when none waits.
template <class T, class Send>
std::optional<std::expected<void, std::string>> hand_over(runtime::Slot<T>& slot, Send send) {
  auto item = slot.take();
  if (!item) return std::nullopt;
  return send(*item);
}

}  // namespace

std::optional<std::expected<void, std::string>> HubClient::hand_over_pending_wecos() {
  return hand_over(pending_wecos_, [this](const WecosSession& s) { return hub_store_wecos_session(*this, s); });
}

std::optional<std::expected<void, std::string>> HubClient::hand_over_pending_bkds() {
  return hand_over(pending_bkds_, [this](const std::string& t) { return hub_store_bkds_session(*this, t); });
}

std::optional<std::string> HubClient::hub_session_cookie() const {
  auto token = session_token_.get();
  if (!token) return std::nullopt;
  return "quorel_session=" + *token;
}

void HubClient::clear_hub_session_token() {
  session_token_.take();
  std::unique_lock lk(config_mu_);
  if (!config_.session_token_enc && !config_.session_token_nonce) return;
  (void)store_session_token(config_, token_key_, "");
  if (auto saved = save_client_config(data_dir_, config_); !saved) {
    log::warn(runtime_target(), "istemci: token temizliği diske yazılamadı", {{"error", saved.error()}});
  }
}

std::string HubClient::client_hub_url() const {
  std::shared_lock lk(config_mu_);
  return config_.hub_url;
}

std::optional<std::string> HubClient::client_runtime_session_user() const {
  std::shared_lock lk(config_mu_);
  return config_.remembered_username;
}

ClientConfig HubClient::config_copy() const {
  std::shared_lock lk(config_mu_);
  return config_;
}

std::expected<void, std::string> HubClient::set_hub_url(const std::string& url) {
  std::unique_lock lk(config_mu_);
  ClientConfig changed = config_;
  changed.hub_url = url;
  if (auto saved = save_client_config(data_dir_, changed); !saved) return saved;
  config_ = std::move(changed);
  return {};
}

net::HttpClientOptions hub_http_options() {
  net::HttpClientOptions o;
  o.cookies = false;
  o.connect_timeout = std::chrono::seconds(5);
  o.timeout = std::chrono::milliseconds(0);  // libcurl: no limit
  return o;
}

std::expected<std::shared_ptr<HubClient>, std::string> new_hub_client(const std::filesystem::path& data_dir,
                                                                      ClientConfig config,
                                                                      const config::Key32& master_key) {
  std::shared_ptr<const net::HttpClient> http;
  try {
    http = std::make_shared<const net::HttpClient>(hub_http_options());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  auto key = client_sealing_key(master_key);
  auto token = decrypt_hub_session_token(config, key);
  auto rt = std::make_shared<HubClient>(data_dir, std::move(http), std::move(config), key, std::move(token));
  OPENSSL_cleanse(key.data(), key.size());
  return rt;
}

}  // namespace quorel::client_runtime
