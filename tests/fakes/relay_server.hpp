// The maker's screen relay and presence service on 127.0.0.1, over real WebSockets (plain, or TLS
// with a test authority made by make_tls_files).
//
// Relay, at "/ws?code=C&role=producer&token=T" and "/ws?code=C&role=consumer": one producer per
// code (a second one closes the first with 4000 "replaced"); each viewer gets a peer id ("p1",
// "p2", ...) announced to the producer as "peer_joined", its "ready" is passed on with its peer
// id, and its leaving as "peer_left"; a producer message with a "peer_id" goes to that viewer,
// one without to every viewer of the code. With `phones`, consumers are phones of the mobile
// companion instead: each gets a UUID peer id, every text it sends reaches the producer with
// "peer_id" set to that id, and nothing else is announced. Query values are percent-decoded.
// Presence, at "/publish?code=C": keeps the texts and counts the open links; at
// "/subscribe?code=C" a screen waits for where its desktop is: POST /__control/send?code=C (plain
// HTTP on the same port) sends the body as one text to every subscriber of C, answering
// {"sent":N}. Published states are not passed on: a test says what the subscribers hear.
// Everything the producers send is kept in a journal; a test can speak to the producer link,
// close it, or leave new producer links unread (then the relay answers no pings either). Beast stays in the .cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorel::fakes {

class FakeRelay {
 public:
  struct Options {
    bool tls = false;
    std::filesystem::path folder;  // where the TLS files go (tls only)
    std::uint16_t port = 0;        // 0: any free port
    bool never_upgrade = false;    // accept connections, never answer them
    bool phones = false;           // consumers are phones (see above)
  };
  explicit FakeRelay(Options options);
  FakeRelay() : FakeRelay(Options{}) {}
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:P", or "wss://localhost:P" with tls.
  std::string url() const;
  std::filesystem::path ca_file() const;

  struct Journal {
    std::vector<std::string> producer_queries;  // the query of each producer link, in order
    std::vector<std::string> producer_texts;    // every text a producer sent, in order
    std::size_t producer_pings = 0;             // WebSocket pings from producers
    std::size_t producer_closes = 0;            // close frames from producers
    std::size_t producers_open = 0;             // producer links open now
    std::vector<std::string> presence_queries;
    std::vector<std::string> presence_texts;
    std::size_t presence_open = 0;               // presence links open now
    std::size_t subscribers_open = 0;            // "/subscribe" links open now
    std::vector<std::string> phone_peers;        // the peer id of each phone, in order
  };
  Journal journal() const;
  // Waits until the journal satisfies `pred`; false at the limit.
  bool wait(const std::function<bool(const Journal&)>& pred, std::chrono::milliseconds limit) const;
  // Called with every journal change (quorel-fake prints them).
  void on_change(std::function<void(const Journal&)> callback);

  // To the newest producer link.
  void to_producer(std::string text);
  void close_producer(std::uint16_t code, std::string reason);
  // Producer links opened from now on are never read: no pongs, no close replies.
  void silence_new_producers(bool silent);
  // To every "/subscribe" link of the code; answers how many there were.
  std::size_t to_subscribers(const std::string& code, std::string text);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorel::fakes
