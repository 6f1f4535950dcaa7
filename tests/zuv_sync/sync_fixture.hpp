// A fresh migrated database beside a loopback Zuv server, with a client already holding the
// server's credentials and person services whose calls the tests can watch or replace.
#pragma once

#include "fakes/zuv_server.hpp"
#include "queries_people/fixture.hpp"
#include "zuv/client.hpp"
#include "zuv/person_services.hpp"

#include <fmt/format.h>

#include <atomic>

namespace quorel::test {

class ZuvSyncTest : public QueriesDb {
 protected:
  void SetUp() override {
    QueriesDb::SetUp();
    auto made = zuv::ApiClient::create(server.base_url());
    ASSERT_TRUE(made) << made.error();
    client.emplace(std::move(*made));
    client->set_credentials(server.username(), server.password());
    services = zuv::default_person_services();
    auto real = services.refresh_merge_candidates;
    services.refresh_merge_candidates = [this, real](db::Pool& p) {
      ++refreshes;
      return on_refresh ? on_refresh(refreshes.load()) : real(p);
    };
    auto real_run = services.refresh_run;
    services.refresh_run = [this, real_run] {
      auto run = real_run();
      auto refresh = run.refresh;
      run.refresh = [this, refresh](std::span<const std::string> written) {
        ++refreshes;
        return on_refresh ? on_refresh(refreshes.load()) : refresh(written);
      };
      return run;
    };
  }

  static std::vector<db::Individual> people(int n, const std::string& prefix = "p") {
    std::vector<db::Individual> out;
    for (int i = 0; i < n; ++i) out.push_back(person_record(fmt::format("{}-{:05}", prefix, i), fmt::format("Kişi {}", i)));
    return out;
  }
  std::optional<std::string> name_of(const std::string& uuid) {
    return value_or_fail(c().query_value<std::string>("SELECT full_name FROM individuals WHERE uuid = ?1", uuid));
  }
  std::size_t people_requests() const { return server.count("GET", "/api/activities/bkmsy-individuals/"); }

  fakes::FakeZuvServer server;
  std::optional<zuv::ApiClient> client;
  zuv::PersonServices services;
  // Candidate refreshes, one by one or of a run.
  std::atomic<int> refreshes{0};
  // Called in place of the refresh with the number of the call (1-based), when set.
  std::function<std::expected<std::uint64_t, std::string>(int)> on_refresh;
};

}  // namespace quorel::test
