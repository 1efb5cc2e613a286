#include "tavik/mcp/request_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::mcp {
namespace {

constexpr std::string_view GUARD_TOKEN = "tok_en-0123456789abcdefghijklmnopqrstuvwxyz";

struct BearerCase {
  std::string name;
  std::optional<std::string> header;
  bool matches;
};

class Bearer : public ::testing::TestWithParam<BearerCase> {};

TEST_P(Bearer, MatchesOnlyTheExactSchemeAndToken) {
  EXPECT_EQ(bearer_token_matches(GetParam().header, token_digest(GUARD_TOKEN)), GetParam().matches);
}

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

}  // namespace
}  // namespace tavik::mcp
