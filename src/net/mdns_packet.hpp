// The DNS message as multicast DNS speaks it: a reader that never reads outside the packet (names
// with compression pointers that may only point backwards, so no pointer chain can loop) and a
// writer with name compression. Plain C++20, so the fuzz target builds it on its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::net::mdns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeAny = 255;
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kClassAny = 255;

// Header flags.
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;
inline constexpr std::uint16_t kFlagTruncated = 0x0200;
inline constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
inline constexpr std::uint16_t kOpcodeMask = 0x7800;
inline constexpr std::uint16_t kRcodeMask = 0x000F;

// The largest names DNS allows: 255 bytes on the wire, 63 a label.
inline constexpr std::size_t kMaxNameWire = 255;
inline constexpr std::size_t kMaxLabel = 63;

struct Question {
  std::string name;  // dotted, with the final "."
  std::uint16_t type = 0;
  std::uint16_t qclass = kClassIn;  // without the top bit
  bool unicast_response = false;    // the top bit of the class: the asker wants a unicast answer
  bool operator==(const Question&) const = default;
};

struct Record {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIn;  // without the top bit
  bool cache_flush = false;         // the top bit of the class
  std::uint32_t ttl = 0;
  // The data, read by type: PTR and SRV keep the name they point to in `target`, SRV its three
  // numbers, TXT its strings, A its address; every other type keeps its bytes in `rdata`.
  std::string target;
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::vector<std::string> texts;
  std::array<std::uint8_t, 4> address{};
  std::vector<std::uint8_t> rdata;
  bool operator==(const Record&) const = default;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool is_response() const { return (flags & kFlagResponse) != 0; }
  bool operator==(const Message&) const = default;
};

// The whole packet, or nothing with the reason in `error`: short or overlong packets, counts the
// packet cannot hold, labels over 63 bytes, names over 255, reserved label kinds, pointers that
// do not point strictly backwards, record data whose length disagrees with its type.
std::optional<Message> parse_message(std::span<const std::uint8_t> packet, std::string* error = nullptr);

// The names' labels from dotted text: "\." and "\\" escape a dot and a backslash, "\DDD" any byte.
// Nothing when a label is empty or too long or the name too long; "." is the root (no labels).
std::optional<std::vector<std::string>> split_name(std::string_view dotted);
// Labels back to dotted text with the final ".", escaping what split_name reads back.
std::string join_name(const std::vector<std::string>& labels);

// DNS compares names without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

// The wire form. Names in the header sections and in PTR data are compressed against earlier
// ones; an SRV target is written in full, as resolvers expect. Nothing when a name does not
// split, a TXT string passes 255 bytes or the message passes 65,535 bytes.
std::optional<std::vector<std::uint8_t>> write_message(const Message& m);

}  // namespace quorel::net::mdns
