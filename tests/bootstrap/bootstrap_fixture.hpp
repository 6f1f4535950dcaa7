// An application state with its handle on a private runtime, a loopback Zuv server on
// 127.0.0.9 beside a second listener (the scan wants two open ports), and pollers that only
// count their starts.
#pragma once

#include "core/app.hpp"
#include "core/pollers.hpp"
#include "core/state.hpp"
#include "db/secrets.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/zuv_server.hpp"
#include "runtime/runtime.hpp"
#include "support/counting_pollers.hpp"
#include "support/test_support.hpp"
#include "zuv/scan.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace quorel::test {

class BootstrapParts {
 protected:
  BootstrapParts() {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.9"), 0);
    second.open(ep.protocol());
    second.bind(ep);
    second.listen();
    key.fill(3);
  }
  ~BootstrapParts() {
    test::CountingPollers::stop_all(*state);
    settle(*state);
    for (const auto& s : booted) settle(*s);
  }

  // Waits until no start or stop of the mobile runtime is under way in `s`: a start holds the
  // state in a job on the shared blocking pool, which must not end after this fixture's loop is
  // gone (the state's parts report to it as they go).
  static void settle(core::AppState& s) {
    test::eventually([&] { return s.mobile_runtime_lock->try_lock().has_value(); }, std::chrono::seconds(20));
  }

  // A scan of 127.0.0.9 alone, on the ports the fake and the second listener hold.
  zuv::ScanEnvironment scan_of_fake() {
    zuv::ScanEnvironment scan;
    scan.interfaces = [] { return std::vector<zuv::InterfaceAddress>{}; };
    scan.range = [](std::span<const zuv::InterfaceAddress>) { return zuv::LanRange{"127.0.0.9", "127.0.0.9"}; };
    scan.settings.ports = {server.http().port(), second.local_endpoint().port()};
    return scan;
  }
  static zuv::ScanEnvironment no_scan() {
    zuv::ScanEnvironment scan;
    scan.interfaces = [] { return std::vector<zuv::InterfaceAddress>{}; };
    scan.range = [](std::span<const zuv::InterfaceAddress>) { return std::optional<zuv::LanRange>{}; };
    return scan;
  }

  core::PollerStarters starters() { return counting.starters(); }

  std::pair<db::Blob, db::Blob> seal(std::string_view password, const config::Key32& with) {
    auto sealed = db::encrypt_secret(with, password);
    EXPECT_TRUE(sealed);
    return {db::Blob(sealed->ciphertext.begin(), sealed->ciphertext.end()),
            db::Blob(sealed->nonce.begin(), sealed->nonce.end())};
  }

  runtime::Runtime rt{2};
  // The real clock: tasks a start leaves sleeping end with the runtime.
  std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::AppHandle handle{state, shell, rt.executor(), clock};
  fakes::FakeZuvServer server{"kurum", "gizli-parola", "127.0.0.9"};
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor second{io};
  config::Key32 key{};
  test::CountingPollers counting{rt.executor()};
  // The states a test started beside `state`, kept until the fixture has settled them.
  std::vector<std::shared_ptr<core::AppState>> booted;
};

}  // namespace quorel::test
