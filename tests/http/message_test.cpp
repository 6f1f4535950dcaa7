// The plain helpers of the transport's messages: the visible-ASCII check that every Cookie header
// goes through, and the letter-case comparison of header names.
#include "http/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorel::http {
namespace {

// Every byte value at the places where a block of sixteen begins, ends or is left over.
TEST(Message, VisibleAsciiIsTabAndSpaceToTilde) {
  EXPECT_TRUE(is_visible_ascii(""));
  for (std::size_t length : {1u, 15u, 16u, 17u, 33u, 47u}) {
    for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      for (int b = 0; b < 256; ++b) {
        std::string s(length, 'a');
        s[at] = static_cast<char>(b);
        const bool visible = b == '\t' || (b >= 0x20 && b <= 0x7E);
        EXPECT_EQ(is_visible_ascii(s), visible) << "byte " << b << " at " << at << " of " << length;
      }
    }
  }
}

TEST(Message, HeaderNamesCompareWithoutLetterCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true}, {"HOST", "host", true},  {"host", "hosts", false},
      {"hosu", "host", false},                {"[", "{", false},       {"@", "`", false},
      {"x-quorel-Client", "X-QUOREL-CLIENT", true}, {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
}  // namespace quorel::http
