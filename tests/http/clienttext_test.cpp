/*
 * Checks how client text is made fit for a log and which strings pass as an address literal.
 * Printable ASCII and well-formed UTF-8 stay as they are, while control bytes and bytes of no
 * valid sequence become \xHH. Each test runs its own literal inputs through one function and
 * shares no state.
 */
#include "http/clienttext.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct EscapeCase {
  std::string text;
  std::string logged;
};

TEST(ClientText, ControlBytesAndBadUtf8AreEscaped) {
  // The `s` suffix keeps the NUL byte in the second text; without it the string would end at `c`.
  const std::vector<EscapeCase> cases = {
      {"Content-Type: text/html", "Content-Type: text/html"},
      {"a\nb\rc\0d\x1b[31m\x7f"s, "a\\x0Ab\\x0Dc\\x00d\\x1B[31m\\x7F"},
      {"\tx", "\\x09x"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff\xfe", "\\xFF\\xFE"},
      {"\xc3", "\\xC3"},                  // a sequence cut short
      {"\xc0\xaf", "\\xC0\\xAF"},          // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"", ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(clienttext(c.text), c.logged);
  }
}

TEST(ClientText, LongTextIsCutWithItsLength) {
  // 256 bytes still pass whole; beyond that the suffix gives the original length, not the kept
  // one.
  EXPECT_EQ(clienttext(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(clienttext(std::string(29800, 'a')), std::string(256, 'a') + "...(29800 bytes)");
  // A sequence that the cut splits is escaped, not written half.
  EXPECT_EQ(clienttext(std::string(255, 'a') + "\xc3\xa9"), std::string(255, 'a') + "\\xC3...(257 bytes)");
}

TEST(IsAddressLiteral, AddressesOnly) {
  for (const char* good : {"127.0.0.1", "10.9.9.9", "0.0.0.0", "::1", "2001:db8::1", "::ffff:10.0.0.1",
                           "FE80::1"}) {
    EXPECT_TRUE(isaddressliteral(good)) << good;
  }
  // Leading zeros, ports, brackets and zone suffixes are refused, and nine groups are one too
  // many.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.1.1.1", "1.1.1.1.", "1..1.1", "1234.1.1.1",
                          "+1.1.1.1", " 1.1.1.1", "1.1.1.1:80", "[::1]", "fe80::1%eth0", "::g", "localhost", "' OR 1=1 --", "1:2:3:4:5:6:7:8:9"}) {
    EXPECT_FALSE(isaddressliteral(bad)) << bad;
  }
}

}  // namespace
