/*
 * Checks the functions that judge a request's Authorization, Host and Origin values, and the watch
 * that looks for the token in a head still arriving. Tables of cases feed the functions directly,
 * with no server or socket. The last suite also gives its heads to the Boost.Beast parser and the
 * full token check, so that the early reading and the final one cannot drift apart unnoticed.
 */
#include "tavik/mcp/request_guard.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <string>

namespace tavik::mcp {
namespace {

// 43 characters long, so substr(0, 42) + "Z" in the cases below changes only the last letter, from
// z to Z, and keeps the length.
constexpr std::string_view GUARD_TOKEN = "tok_en-0123456789abcdefghijklmnopqrstuvwxyz";

// nullopt stands for a request without the field, which is a different case from a field with an
// empty value.
struct BearerCase {
  std::string name;
  std::optional<std::string> header;
  bool matches;
};

class Bearer : public ::testing::TestWithParam<BearerCase> {};

TEST_P(Bearer, MatchesOnlyTheExactSchemeAndToken) {
  EXPECT_EQ(bearer_token_matches(GetParam().header, token_digest(GUARD_TOKEN)), GetParam().matches);
}

// The value is compared byte for byte after the scheme and one space, with nothing trimmed: a
// second space or a trailing one makes it another token. "\x7f" is the byte just above '~', and
// "\xc3\xa9" is one accented letter in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bearer,
    ::testing::Values(BearerCase{"Right", "Bearer " + std::string(GUARD_TOKEN), true},
                      BearerCase{"NoHeader", std::nullopt, false},
                      BearerCase{"LowerCaseScheme", "bearer " + std::string(GUARD_TOKEN), false},
                      BearerCase{"TwoSpaces", "Bearer  " + std::string(GUARD_TOKEN), false},
                      BearerCase{"OneCharacterChanged", "Bearer " + std::string(GUARD_TOKEN.substr(0, 42)) + "Z",
                                 false},
                      BearerCase{"ByteAboveTilde", "Bearer " + std::string(GUARD_TOKEN) + "\x7f", false},
                      BearerCase{"NonAscii", "Bearer " + std::string(GUARD_TOKEN) + "\xc3\xa9", false},
                      BearerCase{"OtherScheme", "Basic " + std::string(GUARD_TOKEN), false},
                      BearerCase{"SchemeAlone", "Bearer ", false},
                      BearerCase{"TrailingSpace", "Bearer " + std::string(GUARD_TOKEN) + " ", false}),
    [](const auto& info) { return info.param.name; });

// Exactly one space belongs to the scheme. "Bearer  spaced " therefore leaves " spaced ", which is
// the stored token with both its spaces.
TEST(Bearer, ATokenWithSpacesIsComparedAsStored) {
  EXPECT_TRUE(bearer_token_matches("Bearer  spaced ", token_digest(" spaced ")));
  EXPECT_TRUE(bearer_token_matches("Bearer a\tb", token_digest("a\tb")));
}

struct HostCase {
  std::string name;
  std::optional<std::string> value;
  bool allowed;
};

class Host : public ::testing::TestWithParam<HostCase> {};

TEST_P(Host, OnlyTheLoopbackNamesWithTheServersPort) {
  EXPECT_EQ(is_own_loopback_host(GetParam().value, 4321), GetParam().allowed);
}

// The name is matched without regard to case, but the port must be there and be the server's.
// SuffixTrick begins with "localhost", so a comparison of the start alone would let it through. A
// missing Host is refused.
INSTANTIATE_TEST_SUITE_P(Cases, Host,
                         ::testing::Values(HostCase{"Address", "127.0.0.1:4321", true},
                                           HostCase{"Localhost", "localhost:4321", true},
                                           HostCase{"LocalhostUpper", "LocalHost:4321", true},
                                           HostCase{"OtherPort", "127.0.0.1:4322", false},
                                           HostCase{"NoPort", "127.0.0.1", false},
                                           HostCase{"ReboundName", "attacker.example:4321", false},
                                           HostCase{"SuffixTrick", "localhost.attacker.example:4321", false},
                                           HostCase{"Missing", std::nullopt, false}),
                         [](const auto& info) { return info.param.name; });

class Origin : public ::testing::TestWithParam<HostCase> {};

TEST_P(Origin, OnlyLoopbackOriginsOrNone) { EXPECT_EQ(is_loopback_origin(GetParam().value), GetParam().allowed); }

// Unlike a Host, a missing Origin is allowed, since clients other than browsers usually send none.
// The text "null" is a value of its own, sent by browsers for origins they will not name, and is
// refused. No port is passed in, so loopback origins count with any port or none.
INSTANTIATE_TEST_SUITE_P(Cases, Origin,
                         ::testing::Values(HostCase{"None", std::nullopt, true},
                                           HostCase{"Address", "http://127.0.0.1:6274", true},
                                           HostCase{"Localhost", "http://localhost", true},
                                           HostCase{"Ipv6", "https://[::1]:3000", true},
                                           HostCase{"WebPage", "https://attacker.example", false},
                                           HostCase{"LookAlike", "http://localhost.attacker.example", false},
                                           HostCase{"NullOrigin", "null", false},
                                           HostCase{"FileScheme", "file://localhost", false}),
                         [](const auto& info) { return info.param.name; });

struct HeadStartCase {
  std::string name;
  std::string bytes;  // the start of a head, not yet whole
  // The answer expected once all of `bytes` has been seen, however it was split on the way.
  bool shows;
  // Its last line has ended: the parser, given the blank line that ends
  // the head, must read its Authorization field the same way.
  bool parser_agrees = true;
  // gtest picks this up when it prints a parameter, so a failure shows the case's name instead of
  // a dump of the struct.
  friend void PrintTo(const HeadStartCase& c, std::ostream* out) { *out << c.name; }
};

// Ends after a whole line but without the blank line, so a case can append its fields directly.
const std::string REQUEST_LINE = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n";
const std::string RIGHT = "Bearer " + std::string(GUARD_TOKEN);

class HeadStart : public ::testing::TestWithParam<HeadStartCase> {};

// At once and a byte at a time alike, and as the head's parser reads the
// field once the head is whole.
TEST_P(HeadStart, ShowsTheTokenOnceItsLineHasEnded) {
  const HeadStartCase& c = GetParam();
  const TokenDigest digest = token_digest(GUARD_TOKEN);
  HeadTokenWatch at_once;
  EXPECT_EQ(at_once.shows_token(c.bytes, digest), c.shows);
  HeadTokenWatch trickled;
  bool shown = false;
  // One watch is given every prefix, each from the first byte on and not just the newly arrived
  // byte. Only the last result is kept: in FieldsAfterIt the token's line ends well before the
  // bytes do, and the answer must still be true at the end.
  for (std::size_t i = 1; i <= c.bytes.size(); ++i) shown = trickled.shows_token(std::string_view(c.bytes).substr(0, i), digest);
  EXPECT_EQ(shown, c.shows);
  // The rest needs a head that one more blank line makes whole and valid, which an unfinished line
  // or a field in place of the request line is not.
  if (!c.parser_agrees) return;
  boost::beast::http::request_parser<boost::beast::http::empty_body> parser;
  boost::system::error_code error;
  const std::string whole = c.bytes + "\r\n";
  parser.put(boost::asio::buffer(whole), error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_TRUE(parser.is_header_done());
  const auto& head = parser.get();
  // Of several fields with the same name, find gives the first, which is why
  // OnlyTheFirstFieldCounts expects false from both readings.
  const auto field = head.find(boost::beast::http::field::authorization);
  const std::optional<std::string_view> value =
      field == head.end() ? std::nullopt : std::optional<std::string_view>(std::string_view(field->value().data(), field->value().size()));
  EXPECT_EQ(bearer_token_matches(value, digest), c.shows);
}

// An unfinished line shows nothing even when the token is all there, because the next byte may
// still change it: TheTokensLineNotEnded followed by "x" and a line end is AWrongToken.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadStart,
    ::testing::Values(
        HeadStartCase{"TheTokensLineEnded", REQUEST_LINE + "Authorization: " + RIGHT + "\r\n", true},
        HeadStartCase{"FieldsAfterIt", REQUEST_LINE + "Authorization: " + RIGHT + "\r\nContent-Length: 4\r\n", true},
        HeadStartCase{"TheTokensLineNotEnded", REQUEST_LINE + "Authorization: " + RIGHT, false, false},
        HeadStartCase{"TheLineEndNotWhole", REQUEST_LINE + "Authorization: " + RIGHT + "\r", false, false},
        HeadStartCase{"TheNameInAnyCase", REQUEST_LINE + "aUTHORIZATION:" + RIGHT + "\r\n", true},
        HeadStartCase{"WhiteSpaceAroundTheValue", REQUEST_LINE + "Authorization: \t" + RIGHT + " \t\r\n", true},
        HeadStartCase{"BareLineFeeds", "POST /mcp HTTP/1.1\nHost: 127.0.0.1:4321\nAuthorization: " + RIGHT + "\n", true,
                      false},
        HeadStartCase{"AWrongToken", REQUEST_LINE + "Authorization: " + RIGHT + "x\r\n", false},
        HeadStartCase{"TheSchemeInLowerCase", REQUEST_LINE + "Authorization: bearer " + std::string(GUARD_TOKEN) + "\r\n",
                      false},
        HeadStartCase{"OnlyTheFirstFieldCounts",
                      REQUEST_LINE + "Authorization: Bearer wrong\r\nAuthorization: " + RIGHT + "\r\n", false},
        HeadStartCase{"AnotherName", REQUEST_LINE + "X-Authorization: " + RIGHT + "\r\n", false},
        HeadStartCase{"NoField", REQUEST_LINE, false},
        // What looks like the field in the request line, or after the head
        // has ended, is none.
        HeadStartCase{"InTheRequestLine", "Authorization: " + RIGHT + "\r\n", false, false},
        HeadStartCase{"AfterTheHead", REQUEST_LINE + "\r\nAuthorization: " + RIGHT + "\r\n", false, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::mcp
