/*
 * Checks which IPv4 peers a TrustedProxies set accepts. A new set holds the loopback range;
 * assign() replaces it with a comma-separated list or, when an entry is malformed, returns false
 * and changes nothing. contains() takes address text or a 32-bit number.
 */
#include "http/trustedproxies.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TrustedProxies, DefaultIsAnyLoopbackAddress) {
  const TrustedProxies trusted;
  EXPECT_TRUE(trusted.contains("127.0.0.1"));
  EXPECT_TRUE(trusted.contains("127.255.0.9"));
  EXPECT_TRUE(trusted.contains(0x7f000002u));
  EXPECT_FALSE(trusted.contains("128.0.0.1"));
  EXPECT_FALSE(trusted.contains("10.0.0.1"));
}

TEST(TrustedProxies, ListOfAddressesAndRanges) {
  TrustedProxies trusted;
  ASSERT_TRUE(trusted.assign(" 127.0.0.1 ,173.245.48.0/20,\t10.1.2.3/8, 0.0.0.0/32"));
  EXPECT_TRUE(trusted.contains("127.0.0.1"));
  EXPECT_FALSE(trusted.contains("127.0.0.2"));
  EXPECT_TRUE(trusted.contains("173.245.48.0"));
  // A /20 fixes the upper 4 bits of the third byte, so 48 to 63 are inside and 64 is the first
  // outside.
  EXPECT_TRUE(trusted.contains("173.245.63.255"));
  EXPECT_FALSE(trusted.contains("173.245.64.0"));
  EXPECT_TRUE(trusted.contains("10.200.0.1"));  // host bits of a range are ignored
  EXPECT_TRUE(trusted.contains("0.0.0.0"));
  EXPECT_FALSE(trusted.contains("0.0.0.1"));
}

TEST(TrustedProxies, WholeSpaceAndEmptyList) {
  TrustedProxies trusted;
  ASSERT_TRUE(trusted.assign("0.0.0.0/0"));
  EXPECT_TRUE(trusted.contains("203.0.113.9"));
  // A blank list is valid and trusts nobody, loopback included.
  ASSERT_TRUE(trusted.assign("  "));
  EXPECT_FALSE(trusted.contains("127.0.0.1"));
}

TEST(TrustedProxies, BadListLeavesTheSetAlone) {
  const char* bad[] = {"127.0.0.1,", ",127.0.0.1", "127.0.0.1,,10.0.0.1", "127.0.0", "127.0.0.1.1",
                       "127.0.0.256", "127.0.0.01", "127.0.0.1/33", "127.0.0.1/", "127.0.0.1/08",
                       "127.0.0.1 /8", "localhost", "::1", "127.0.0.1;10.0.0.1", "1.2.3.-4", "+1.2.3.4"};
  for (const char* list : bad) {
    TrustedProxies trusted;
    EXPECT_FALSE(trusted.assign(list)) << list;
    // Only the default range holds this address, so finding it shows that no part of the refused
    // list was applied.
    EXPECT_TRUE(trusted.contains("127.0.0.9")) << list;
  }
}

TEST(TrustedProxies, PeerTextMustBeAnAddress) {
  const TrustedProxies trusted;
  for (const char* text : {"", "127.0.0.1 ", " 127.0.0.1", "127.0.0.1x", "127.0.0.1:80", "127.1"}) {
    EXPECT_FALSE(trusted.contains(std::string(text))) << text;
  }
}

}  // namespace
