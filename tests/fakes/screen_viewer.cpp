#include "fakes/screen_viewer.hpp"

#include "fakes/sealed.hpp"
#include "fakes/socket_wait.hpp"

#include "http/ws_client.hpp"
#include "runtime/runtime.hpp"
#include "support/time_scale.hpp"
#include "util/base64.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <openssl/evp.h>

#include <array>
#include <future>

namespace quorel::fakes {

namespace {

std::optional<std::array<unsigned char, 32>> viewer_key(const std::string& password, const std::string& salt_b64,
                                                        long long iterations) {
  auto salt = util::base64_decode(salt_b64);
  if (!salt || iterations <= 0) return std::nullopt;
  std::array<unsigned char, 32> key{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt->data(),
                        static_cast<int>(salt->size()), static_cast<int>(iterations), EVP_sha256(), 32,
                        key.data()) != 1) {
    return std::nullopt;
  }
  return key;
}

}  // namespace

struct FakeViewer::Impl : SocketCalls {
  std::string password;
  std::optional<std::array<unsigned char, 32>> key;
  std::string peer_id;
};

FakeViewer::FakeViewer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeViewer::~FakeViewer() {
  if (impl_->ws) impl_->ws->drop();
  impl_->rt.shutdown();
}

std::expected<std::unique_ptr<FakeViewer>, std::string> FakeViewer::connect(const std::string& url, std::string password,
                                                                            std::chrono::milliseconds limit) {
  limit = test::scaled(limit);
  auto impl = std::make_unique<Impl>();
  impl->password = std::move(password);
  if (auto opened = impl->connect(url, limit); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<FakeViewer>(new FakeViewer(std::move(impl)));
}

std::expected<ViewerMessage, ViewerEnd> FakeViewer::next(std::chrono::milliseconds limit) {
  auto got = impl_->run(impl_->ws->read(), test::scaled(limit));
  if (!got) return std::unexpected(ViewerEnd{false, std::nullopt, "timed out"});
  if (!*got) {
    const auto& e = got->error();
    return std::unexpected(ViewerEnd{e.closed, e.code, e.reason});
  }
  ViewerMessage m;
  m.json = nlohmann::json::parse((*got)->data, nullptr, false);
  if (m.json.is_discarded() || !m.json.is_object()) return std::unexpected(ViewerEnd{false, std::nullopt, "not a JSON object"});
  m.t = m.json.value("t", "");
  if (m.t == "handshake") {
    impl_->peer_id = m.json.value("peer_id", "");
    impl_->key = viewer_key(impl_->password, m.json.value("salt", ""), m.json.value("iterations", 0LL));
  } else if (m.json.contains("payload")) {
    if (!impl_->key) return std::unexpected(ViewerEnd{false, std::nullopt, "payload before handshake"});
    auto opened = open_sealed(*impl_->key, m.json["payload"]);
    if (!opened) return std::unexpected(ViewerEnd{false, std::nullopt, "payload did not open"});
    m.opened = nlohmann::json::parse(*opened, nullptr, false);
  }
  return m;
}

bool FakeViewer::send(std::string text) {
  auto r = impl_->run(impl_->ws->send_text(std::move(text), std::chrono::seconds(5)), std::chrono::seconds(6));
  return r && *r;
}

void FakeViewer::drop() { impl_->ws->drop(); }

const std::string& FakeViewer::peer_id() const { return impl_->peer_id; }

}  // namespace quorel::fakes
