// A hub's /api/events for tests of the event bridge, on the program's own transport: each upgrade
// follows the next plan pushed (refuse with a status, or accept, send frames and close or stay
// open). Runs on a runtime of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace quorel::fakes {

class FakeEventsHub {
 public:
  struct Plan {
    unsigned refuse_status = 0;       // answered instead of the upgrade when not 0
    std::vector<std::string> frames;  // text frames sent once the socket is open
    bool close_after = true;          // close once sent; otherwise stay open until stop()
  };

  // Listens on 127.0.0.1 (port 0: any free one). Without a plan an upgrade is accepted and stays
  // open.
  explicit FakeEventsHub(std::uint16_t port = 0);
  ~FakeEventsHub();
  FakeEventsHub(const FakeEventsHub&) = delete;
  FakeEventsHub& operator=(const FakeEventsHub&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:port"

  void push(Plan plan);
  // The cookie header of every upgrade request, in order ("" when it had none).
  std::vector<std::string> cookies() const;
  // Upgrades accepted so far.
  std::size_t accepted() const;
  // Stops listening and drops every open socket.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel::fakes
