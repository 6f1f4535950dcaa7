// The update download of a 150 MiB package from the loopback HTTPS feed, with a progress event
// built for every piece and the release signature checked, against a plain libcurl download of
// the same bytes in the same run. Prints the ratio; fails above 1.5x.
#include "median.hpp"
#include "desktop/update_install.hpp"
#include "fakes/update_feed.hpp"
#include "util/base64.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

using namespace quorel;
using quorel::bench::median_us;

namespace {

constexpr std::size_t kPackageBytes = 150u * 1024u * 1024u;

std::size_t keep(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// An Ed25519 key made here: the raw public key (base64) and the signature of `message`.
std::pair<std::string, std::string> sign(const std::string& message) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(kctx);
  EVP_PKEY_keygen(kctx, &key);
  EVP_PKEY_CTX_free(kctx);
  unsigned char pub[32];
  std::size_t pub_len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &pub_len);
  unsigned char sig[64];
  std::size_t sig_len = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, sig, &sig_len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return {util::base64_encode(std::span<const std::uint8_t>(pub, pub_len)),
          util::base64_encode(std::span<const std::uint8_t>(sig, sig_len))};
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / "quorel-bench-update";
  std::filesystem::remove_all(dir);
  auto tls = fakes::make_tls_files(dir);
  std::string package(kPackageBytes, '\0');
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
    auto v = rng();
    std::memcpy(package.data() + i, &v, 8);
  }
  auto [public_key, signature] = sign(desktop::update_signed_message(desktop::kUpdateTarget, "9.0.0", package));
  auto key = desktop::parse_update_public_key(public_key);
  if (!key) return 1;
  fakes::FakeUpdateFeed feed(tls);
  feed.set_package(package);
  const auto url = feed.package_url();
  std::string failure;

  auto plain = [&] {
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, tls.ca.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    auto rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) failure = curl_easy_strerror(rc);
    return rc == CURLE_OK && body.size() == kPackageBytes;
  };
  std::size_t events = 0;
  auto update = [&] {
    auto r = desktop::download_update_package(
        url,
        [&](std::size_t chunk, std::optional<std::uint64_t> total) {
          auto payload = fmt::format(R"({{"chunk":{},"total":{}}})", chunk, total ? std::to_string(*total) : "null");
          events += !payload.empty();
        },
        desktop::kMaxUpdatePackage, tls.ca.string());
    if (!r) {
      failure = r.error();
      return false;
    }
    auto ok = desktop::verify_update_digest(*key, "9.0.0", "1.0.0", r->sha256_hex, signature);
    if (!ok) failure = ok.error();
    return ok.has_value();
  };
  plain();
  const double plain_us = median_us(5, plain);
  const double update_us = median_us(5, update);
  const double plain_again_us = median_us(5, plain);
  std::filesystem::remove_all(dir);
  if (plain_us < 0 || update_us < 0 || plain_again_us < 0) {
    std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return 1;
  }
  const double base = std::min(plain_us, plain_again_us);
  const double ratio = update_us / base;
  std::printf("plain libcurl download          %9.0f us\n", base);
  std::printf("download, progress, signature   %9.0f us  %.2fx (limit 1.5x) %s  (%zu progress events a run)\n",
              update_us, ratio, ratio < 1.5 ? "met" : "NOT met", events / 5);
  return ratio < 1.5 ? 0 : 2;
}
