#include "fakes/ws_peer.hpp"

#include "fakes/ws_names.hpp"
#include "fakes/ws_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quorel::fakes {

namespace {

using namespace ws_names;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert));
  if (!issuer) {
    add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
    add_ext(cert, issuer, NID_subject_alt_name, "DNS:localhost");
  }
  check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

}  // namespace

// Coroutines hold the Impl by plain pointer: it outlives the loop, which the destructor stops.
struct WsPeer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  std::filesystem::path ca_path;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> names;
  std::vector<std::map<std::string, std::string>> headers;
  std::vector<std::uint16_t> codes;

  asio::awaitable<void> serve_ws(WsLink& link, beast::flat_buffer& buffer) {
    WsLink::Request req;
    if (co_await link.read_request(buffer, req)) co_return;
    {
      std::lock_guard lk(mu);
      std::map<std::string, std::string> seen;
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen[name] = std::string(f.value());
      }
      headers.push_back(std::move(seen));
    }
    if (req.target() == "/refuse") {
      WsLink::Response res{beast::http::status::unauthorized, 11};
      res.body() = R"({"error":"unauthorized"})";
      res.prepare_payload();
      co_await link.write_response(res);
      co_return;
    }
    link.on_control([this, &link](WsLink::Frame kind) {
      if (kind != WsLink::Frame::close) return;
      std::lock_guard lk(mu);
      codes.push_back(static_cast<std::uint16_t>(link.reason().code));
    });
    if (co_await link.accept(req)) co_return;
    beast::flat_buffer message;
    for (;;) {
      message.clear();
      if (co_await link.read(message)) co_return;
      std::string text = beast::buffers_to_string(message.data());
      if (text.starts_with("big:")) {
        std::string big(std::stoul(text.substr(4)), 'x');
        if (co_await link.write(asio::buffer(big))) co_return;
      } else if (text == "stall") {
        // Reads nothing more: what the client sends next fills the buffers and stops.
        asio::steady_timer never(io, std::chrono::hours(1));
        co_await never.async_wait(kTuple);
        co_return;
      } else if (text == "ping") {
        if (co_await link.ping()) co_return;
      } else if (text.starts_with("close:")) {
        websocket::close_reason cr;
        cr.code = static_cast<websocket::close_code>(std::stoi(text.substr(6)));
        cr.reason = "closing";
        co_await link.close(cr);
        co_return;
      } else {
        link.text(true);
        if (co_await link.write(asio::buffer(text))) co_return;
      }
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    beast::flat_buffer buffer;
    if (!tls) {
      WsLink link(beast::tcp_stream(std::move(socket)));
      co_await serve_ws(link, buffer);
      co_return;
    }
    ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    auto hec = co_await WsLink::tls_handshake(stream);
    {
      std::lock_guard lk(mu);
      const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
      names.emplace_back(sni ? sni : "");
    }
    if (hec) co_return;
    WsLink link(std::move(stream));
    co_await serve_ws(link, buffer);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

WsPeer::WsPeer(bool use_tls, const std::filesystem::path& folder) : impl_(std::make_shared<Impl>()) {
  if (use_tls) {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(ca_key && key, "key");
    X509* ca = make_cert(ca_key, "Quorel Test CA", nullptr, nullptr, 1);
    X509* cert = make_cert(key, "localhost", ca, ca_key, 2);
    impl_->ca_path = folder / "test-ca.pem";
    std::ofstream(impl_->ca_path) << pem_of(ca);
    impl_->tls.emplace(ssl::context::tls_server);
    auto chain = pem_of(cert);
    auto key_pem = pem_of(key);
    impl_->tls->use_certificate_chain(asio::buffer(chain));
    impl_->tls->use_private_key(asio::buffer(key_pem), ssl::context::pem);
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

WsPeer::~WsPeer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t WsPeer::port() const { return impl_->acceptor.local_endpoint().port(); }
std::filesystem::path WsPeer::ca_file() const { return impl_->ca_path; }

std::vector<std::string> WsPeer::server_names() const {
  std::lock_guard lk(impl_->mu);
  return impl_->names;
}

std::vector<std::map<std::string, std::string>> WsPeer::upgrade_headers() const {
  std::lock_guard lk(impl_->mu);
  return impl_->headers;
}

std::vector<std::uint16_t> WsPeer::close_codes() const {
  std::lock_guard lk(impl_->mu);
  return impl_->codes;
}

}  // namespace quorel::fakes
