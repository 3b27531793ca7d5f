// IPv6 address texts both ways (RFC 4291 reading, RFC 5952 writing), and
// hosts in brackets in authorities and URIs.
#include <gtest/gtest.h>

#include <string>

#include "core/IdException.h"
#include "text/IdIPAddress.h"
#include "text/IdURI.h"

namespace {

struct TextCase {
  const char* input;
  // The address written back as RFC 5952 writes it; null: refused.
  const char* canonical;
};

const TextCase kTextCases[] = {
    // Already canonical.
    {"::", "::"},
    {"::1", "::1"},
    {"1::", "1::"},
    {"2001:db8::1", "2001:db8::1"},
    {"fe80::1:2", "fe80::1:2"},
    // Leading zeros go, hex is lower case.
    {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
    {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
    {"0:0:0:0:0:0:0:1", "::1"},
    {"0:0:0:0:0:0:0:0", "::"},
    {"ABCD:EF01:2345:6789:ABCD:EF01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
    // A single zero group is not shortened.
    {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
    {"2001:db8::1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
    // The longest run of zeros is shortened; of two equal runs the first.
    {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
    {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
    {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
    // "::" may stand for a single group when written so.
    {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
    {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
    // A dotted quad at the end; only IPv4-mapped addresses keep it.
    {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
    {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
    {"0:0:0:0:0:ffff:10.0.0.1", "::ffff:10.0.0.1"},
    {"::192.0.2.1", "::c000:201"},
    {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
    {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
    // Refused: wrong group counts, double "::", stray colons, bad digits.
    {"", nullptr},
    {":", nullptr},
    {":::", nullptr},
    {"1:2:3:4:5:6:7", nullptr},
    {"1:2:3:4:5:6:7:8:9", nullptr},
    {"1:2:3:4:5:6:7:8::", nullptr},
    {"::1:2:3:4:5:6:7:8", nullptr},
    {"1::2::3", nullptr},
    {":1::", nullptr},
    {"1::2:", nullptr},
    {"1:2:3:4:5:6:7:8:", nullptr},
    {"12345::", nullptr},
    {"g::1", nullptr},
    {"1:2:3:4:5:6:7:-1", nullptr},
    {" ::1", nullptr},
    {"::1 ", nullptr},
    // Brackets and zone identifiers are the URI's business, not the address's.
    {"[::1]", nullptr},
    {"fe80::1%eth0", nullptr},
    {"fe80::1%25eth0", nullptr},
    // Dotted quads: only at the end, four parts 0 to 255, no leading zeros.
    {"::1.2.3", nullptr},
    {"::1.2.3.4.5", nullptr},
    {"::1.2.3.256", nullptr},
    {"::01.2.3.4", nullptr},
    {"::1.2.3.4:5", nullptr},
    {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
    {"1.2.3.4", nullptr},
    {"localhost", nullptr},
};

TEST(IPv6Text, ReadsWhatRfc4291WritesAndWritesRfc5952Forms) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.input);
    TIdIn6Addr address;
    address.fill(0xAA);
    const bool read = TryTextToIn6Addr(c.input, address);
    ASSERT_EQ(read, c.canonical != nullptr);
    EXPECT_EQ(IsIPv6Address(c.input), read);
    if (!read) {
      // A refused text leaves the caller's address alone.
      EXPECT_EQ(address[0], 0xAA);
      continue;
    }
    EXPECT_EQ(In6AddrToText(address), c.canonical);
    // The canonical form reads back as the same address.
    TIdIn6Addr again;
    ASSERT_TRUE(TryTextToIn6Addr(c.canonical, again));
    EXPECT_EQ(again, address);
  }
}

TEST(IPv6Text, BytesComeOutInNetworkOrder) {
  TIdIn6Addr address;
  ASSERT_TRUE(TryTextToIn6Addr("2001:db8::ff00:42:8329", address));
  const TIdIn6Addr expected{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0x00, 0x42, 0x83, 0x29};
  EXPECT_EQ(address, expected);
}

struct AuthorityCase {
  const char* text;  // what follows the user information
  const char* host;
  const char* port;
};

const AuthorityCase kAuthorityCases[] = {
    {"example.org", "example.org", ""},
    {"example.org:8080", "example.org", "8080"},
    {"127.0.0.1:80", "127.0.0.1", "80"},
    {"[::1]", "::1", ""},
    {"[::1]:8080", "::1", "8080"},
    {"[2001:DB8::1]:", "2001:DB8::1", ""},
    // Not an address in brackets: the brackets stay, so it is never a name.
    {"[fe80::1%25eth0]:80", "[fe80::1%25eth0]", "80"},
    {"[example.org]", "[example.org]", ""},
    {"[::1", "[::1", ""},
    {"[::1]x:80", "[::1]x:80", ""},
    {"[]", "[]", ""},
};

TEST(HostInBrackets, SplitsAuthorities) {
  for (const AuthorityCase& c : kAuthorityCases) {
    SCOPED_TRACE(c.text);
    std::string host = "old", port = "old";
    SplitHostAndPort(c.text, host, port);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(HostInBrackets, WritesIPv6AddressesInBrackets) {
  EXPECT_EQ(HostInAuthority("::1"), "[::1]");
  EXPECT_EQ(HostInAuthority("example.org"), "example.org");
  EXPECT_EQ(HostInAuthority("127.0.0.1"), "127.0.0.1");
  // Already bracketed (refused later) is not bracketed twice.
  EXPECT_EQ(HostInAuthority("[fe80::1%25eth0]"), "[fe80::1%25eth0]");
  EXPECT_EQ(HostAndPort("2001:db8::1", "8080"), "[2001:db8::1]:8080");
  EXPECT_EQ(HostAndPort("h", "81"), "h:81");
}

TEST(HostInBrackets, RefusesZoneIdentifiersAndMalformedAddresses) {
  EXPECT_NO_THROW(CheckBracketedHost("::1"));
  EXPECT_NO_THROW(CheckBracketedHost("example.org"));
  try {
    CheckBracketedHost("[fe80::1%25eth0]");
    FAIL() << "a zone identifier was taken";
  } catch (const EIdURIException& e) {
    EXPECT_EQ(e.Message(), "IPv6 zone identifiers are not supported in URLs: [fe80::1%25eth0]");
  }
  try {
    CheckBracketedHost("[::g]");
    FAIL() << "a malformed address was taken";
  } catch (const EIdURIException& e) {
    EXPECT_EQ(e.Message(), "Not a valid IPv6 address in brackets: [::g]");
  }
}

struct UriCase {
  const char* input;
  const char* host;
  const char* port;
  const char* fullText;
};

const UriCase kUriCases[] = {
    {"http://[::1]/", "::1", "", "http://[::1]/"},
    {"http://[::1]:8080/x?q=1", "::1", "8080", "http://[::1]:8080/x?q=1"},
    {"http://u:p@[2001:db8::1]:81/a", "2001:db8::1", "81", "http://[2001:db8::1]:81/a"},
    {"http://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1", "", "http://[::ffff:127.0.0.1]/"},
    {"http://[fe80::1%25eth0]:80/", "[fe80::1%25eth0]", "80", "http://[fe80::1%25eth0]:80/"},
};

TEST(HostInBrackets, UrisKeepTheAddressWithoutBracketsAndComposeThem) {
  for (const UriCase& c : kUriCases) {
    SCOPED_TRACE(c.input);
    TIdURI uri(c.input);
    EXPECT_EQ(uri.HostName, c.host);
    EXPECT_EQ(uri.PortText, c.port);
    EXPECT_EQ(uri.FullText(), c.fullText);
  }
  // A reference that names another authority splits it the same way.
  TIdURI uri("http://example.org/a");
  uri.ResolveReference("//[::1]:9/b");
  EXPECT_EQ(uri.HostName, "::1");
  EXPECT_EQ(uri.PortText, "9");
  EXPECT_EQ(uri.FullText(), "http://[::1]:9/b");
}

}  // namespace
