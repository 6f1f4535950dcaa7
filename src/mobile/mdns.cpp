#include "mobile/mdns.hpp"

#include "log/log.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace quorel::mobile {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr int kShutdownAttempts = 5;
constexpr std::chrono::milliseconds kShutdownRetry{50};
constexpr std::chrono::milliseconds kShutdownConfirmation{2000};

const std::string& mdns_target() {
  static const std::string t = log::target("mobile::mdns");
  return t;
}

std::string mdns_full_name() { return std::string(kMdnsInstance) + "." + std::string(kMdnsServiceType); }

std::expected<std::shared_ptr<net::MdnsResponder>, std::string> start_configured_responder() {
  auto options = net::mdns_options_from_env();
  if (!options) return std::unexpected(options.error());
  return net::start_mdns_responder(*options);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> mdns_txt_properties(std::string_view fingerprint) {
  return {{"fp", std::string(fingerprint)}};
}

void register_mdns_service(net::MdnsResponder& responder, std::string_view fingerprint, std::uint16_t port,
                           const net::Ipv4& address) {
  auto txt = mdns_txt_properties(fingerprint);
  const auto ip = net::to_string(address);
  const auto host = std::string(kMdnsInstance) + ".local.";
  auto record = net::make_mdns_service(kMdnsServiceType, kMdnsInstance, host, ip, port, std::move(txt));
  if (!record) {
    log::warn(mdns_target(), "mdns advertiser: ServiceInfo oluşturulamadı", {{"error", record.error()}});
    return;
  }
  if (auto registered = responder.register_service(*record); !registered) {
    log::warn(mdns_target(), "mdns advertiser: register başarısız", {{"error", registered.error()}});
    return;
  }
  log::info(mdns_target(), "mdns advertiser registered", {{"ip", ip}, {"port", std::to_string(port)}});
}

boost::asio::awaitable<void> run_mdns_advertiser(std::string fingerprint, std::uint16_t port,
                                                 std::shared_ptr<net::LanIpWatch> lan_ip, runtime::StopReceiver stop,
                                                 MdnsAdvertiserOptions options) {
  auto clock = options.clock ? options.clock : runtime::system_clock();
  auto started = options.start_responder ? options.start_responder() : start_configured_responder();
  if (!started) {
    log::warn(mdns_target(), "mdns advertiser: daemon başlatılamadı", {{"error", started.error()}});
    co_return;
  }
  std::shared_ptr<net::MdnsResponder> responder = std::move(*started);
  // This task's own receiver: changes count from what it has announced.
  net::LanIpWatch ip = *lan_ip;
  register_mdns_service(*responder, fingerprint, port, ip.current());
  while (true) {
    auto stopped = stop.wait();
    auto change = ip.changed();
    auto which = co_await (std::move(stopped) || std::move(change));
    if (which.index() == 0 || !std::get<1>(which)) break;
    // The answer does not matter: a registration under the same name replaces the record anyway.
    (void)responder->unregister_service(mdns_full_name());
    register_mdns_service(*responder, fingerprint, port, ip.current());
  }
  (void)responder->unregister_service(mdns_full_name());
  for (int attempt = 1; attempt <= kShutdownAttempts; ++attempt) {
    auto requested = responder->shutdown();
    if (requested) {
      auto confirm = [wait = std::move(*requested)] { return wait(kShutdownConfirmation); };
      const bool confirmed = co_await runtime::spawn_blocking(std::move(confirm));
      if (!confirmed) log::warn(mdns_target(), "mdns advertiser: shutdown onayı zaman aşımına uğradı");
      break;
    }
    if (attempt == kShutdownAttempts) {
      log::warn(mdns_target(), "mdns advertiser: shutdown başarısız (thread sızabilir)",
                {{"error", requested.error()}, {"attempts", std::to_string(attempt)}});
      break;
    }
    auto pause = clock->sleep(kShutdownRetry);
    co_await std::move(pause);
  }
  log::info(mdns_target(), "mdns advertiser stopped");
}

MdnsAdvertiser spawn_mdns_advertiser(boost::asio::any_io_executor executor, std::string fingerprint, std::uint16_t port,
                                     std::shared_ptr<net::LanIpWatch> lan_ip, MdnsAdvertiserOptions options) {
  MdnsAdvertiser out;
  out.stop = std::make_shared<runtime::StopSignal>();
  out.task = runtime::spawn(executor, run_mdns_advertiser(std::move(fingerprint), port, std::move(lan_ip),
                                                          out.stop->subscribe(), std::move(options)));
  return out;
}

}  // namespace quorel::mobile
