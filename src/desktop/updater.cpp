#include "desktop/updater.hpp"

#include "util/outside_text.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "desktop/update_records.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include "http/status.hpp"

#include <arpa/inet.h>
#include <exception>
#include <netinet/in.h>

namespace quorel::desktop {

namespace {

const std::string kCheckTarget = log::target("updater::check");
const std::string kPeriodicTarget = log::target("updater::periodic");

std::string status_text(long status) {
  auto reason = http::reason_phrase(static_cast<int>(status));
  return "http status " + std::to_string(status) + (reason.empty() ? "" : " " + std::string(reason));
}

// The host of an http(s) address, without port or user part.
std::string_view host_of(std::string_view url) {
  auto scheme = url.find("://");
  auto rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

// The feed is reached over https only; plain http is accepted for this machine's own addresses.
std::expected<void, std::string> check_feed_url(std::string_view url) {
  if (url.starts_with("https://") && !host_of(url).empty()) return {};
  if (url.starts_with("http://")) {
    auto host = host_of(url);
    in_addr v4{};
    const std::string h(host);
    const bool loopback_v4 = ::inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
    if (loopback_v4 || host == "localhost" || host == "[::1]") return {};
    return std::unexpected("the update feed must be an https address: " + std::string(url));
  }
  return std::unexpected("not an update feed address: " + std::string(url));
}

namespace {

std::expected<net::HttpResponse, std::string> fetch(const net::HttpClient& client, const std::string& url,
                                                    std::chrono::milliseconds timeout) {
  net::HttpRequest req;
  req.url = url;
  req.timeout = timeout;
  req.connect_timeout = std::min(net::HttpClientOptions{}.connect_timeout, timeout);
  auto res = client.send(req);
  if (!res) return std::unexpected("network: " + res.error().message);
  return *res;
}

// The shell's updater, as this platform has it: it reads the feed's manifest and offers its
// version when it is newer than the running one. Downloading and installing (with the signature
// check against the public key) are separate commands.
class FeedUpdater {
 public:
  static std::expected<FeedUpdater, std::string> build(const UpdaterConfig& config) {
    if (auto ok = check_feed_url(config.feed_url); !ok) return std::unexpected(ok.error());
    if (config.public_key.empty()) return std::unexpected(std::string("no updater public key configured"));
    return FeedUpdater(manifest_url(config.feed_url), config.ca_file);
  }

  using Offer = FeedOffer;

  std::expected<std::optional<Offer>, std::string> check(std::string_view current_version) const {
    net::HttpClientOptions options;
    options.ca_file = ca_file_;
    net::HttpClient client(options);
    auto res = fetch(client, url_, std::chrono::seconds(30));
    if (!res) return std::unexpected(res.error());
    if (res->status < 200 || res->status > 299) return std::unexpected(status_text(res->status));
    auto manifest = wire::read_text<desktop::LatestManifest>(res->body);
    if (!manifest) return std::unexpected("manifest: " + util::outside_text(manifest.error().text()));
    if (!desktop::is_semantic_version(manifest->version))
      return std::unexpected("the feed's version is not a semantic version: " + util::outside_text(manifest->version));
    if (!desktop::is_semantic_version(current_version))
      return std::unexpected("the running version is not a semantic version: " + std::string(current_version));
    // Newer means that the running version sorts below the offered one.
    if (!desktop::update_is_mandatory(current_version, manifest->version)) return std::optional<Offer>();
    auto package = wire::read_text<desktop::ReleasePackage>(res->body);
    Offer offer{manifest->version, manifest->notes, manifest->pub_date, std::nullopt, std::nullopt};
    if (package) {
      offer.package_url = package->url;
      offer.signature = package->signature;
    }
    return std::optional<Offer>(std::move(offer));
  }

 private:
  FeedUpdater(std::string url, std::optional<std::string> ca_file) : url_(std::move(url)), ca_file_(std::move(ca_file)) {}
  std::string url_;
  std::optional<std::string> ca_file_;
};

// The manifest once more, for the minimum version the updater does not hand out.
std::expected<desktop::LatestManifest, std::string> fetch_manifest(const std::string& url,
                                                                  const std::optional<std::string>& ca_file) {
  std::optional<net::HttpClient> client;
  try {
    net::HttpClientOptions options;
    options.ca_file = ca_file;
    client.emplace(options);
  } catch (const std::exception& e) {
    return std::unexpected("http client: " + std::string(e.what()));
  }
  auto res = fetch(*client, url, kManifestTimeout);
  if (!res) return std::unexpected(res.error());
  if (res->status < 200 || res->status > 299) return std::unexpected(status_text(res->status));
  auto manifest = wire::read_text<desktop::LatestManifest>(res->body);
  if (!manifest) return std::unexpected("manifest parse: " + util::outside_text(manifest.error().text()));
  return *manifest;
}

}  // namespace

std::optional<UpdaterConfig> updater_config_from_env() {
  auto url = platform::env("QUOREL_UPDATE_URL");
  if (!url || url->empty()) return std::nullopt;
  UpdaterConfig config{*url, platform::env("QUOREL_UPDATE_PUBKEY").value_or(""), std::nullopt};
  if (auto ca = platform::env("QUOREL_UPDATE_CA_FILE"); ca && !ca->empty()) config.ca_file = *ca;
  return config;
}

std::string manifest_url(std::string_view feed_url) {
  while (feed_url.ends_with('/')) feed_url.remove_suffix(1);
  return std::string(feed_url) + "/" + std::string(kUpdateTarget) + "/latest.json";
}

std::expected<std::optional<FeedOffer>, std::string> check_feed(const UpdaterConfig& config,
                                                                std::string_view current_version) {
  auto updater = FeedUpdater::build(config);
  if (!updater) return std::unexpected("updater builder: " + updater.error());
  auto offer = updater->check(current_version);
  if (!offer) return std::unexpected("updater check: " + offer.error());
  return *offer;
}

std::expected<std::optional<desktop::UpdateInfo>, std::string> check_update(const UpdaterConfig& config,
                                                                        std::string_view current_version) {
  auto offer = check_feed(config, current_version);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return std::optional<desktop::UpdateInfo>();

  desktop::UpdateInfo info;
  info.version = (*offer)->version;
  info.current_version = std::string(current_version);
  info.notes = (*offer)->notes.value_or("");
  // A date the feed wrote in another form is left out rather than hiding the update.
  if ((*offer)->pub_date && (*offer)->pub_date->value())
    info.pub_date = util::offer_date_text(*(*offer)->pub_date->value());

  auto manifest = fetch_manifest(manifest_url(config.feed_url), config.ca_file);
  if (!manifest) {
    log::warn(kCheckTarget, "manifest re-fetch for minimum_version failed: " + manifest.error());
    info.mandatory = false;
  } else {
    info.mandatory = desktop::update_is_mandatory(info.current_version, manifest->minimum_version);
  }
  return std::optional<desktop::UpdateInfo>(std::move(info));
}

runtime::awaitable<void> run_periodic_update_check(core::AppHandle app, std::optional<UpdaterConfig> config,
                                                   std::string current_version) {
  if (!config) {
    log::info(kPeriodicTarget, "update check off: no update feed configured (QUOREL_UPDATE_URL)");
    co_return;
  }
  co_await app.clock->sleep(kFirstUpdateCheckDelay);
  for (;;) {
    auto job = [c = *config, v = current_version] { return check_update(c, v); };
    auto result = co_await runtime::spawn_blocking(std::move(job));
    if (!result) {
      log::warn(kPeriodicTarget, "periodic update check failed: " + result.error());
    } else if (*result) {
      log::debug(kPeriodicTarget, "periodic check: update available " + (*result)->version);
      if (app.shell) {
        try {
          app.shell->emit(kUpdateAvailableEvent, wire::write(**result));
        } catch (...) {
          // the user interface hears of it at the next check
        }
      }
    } else {
      log::debug(kPeriodicTarget, "periodic check: up to date");
    }
    // Counted from the end of the check, however long it took.
    co_await app.clock->sleep(kUpdateCheckInterval);
  }
}

runtime::awaitable<void> run_periodic_update_check(core::AppHandle app) {
  return run_periodic_update_check(std::move(app), updater_config_from_env(), QUOREL_VERSION);
}

}  // namespace quorel::desktop
