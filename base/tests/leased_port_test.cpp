#include "tavik/testing/leased_port.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace tavik::testing {
namespace {

using Span = std::pair<unsigned, unsigned>;

TEST(LeasedPort, LeasesComeFromTheLargerSpanOutsideTheEphemeralRange) {
  const struct {
    Span ephemeral;
    Span leased;
  } cases[] = {
      {{32768, 60999}, {22768, 32767}},  // the kernel's default
      {{1024, 60999}, {61000, 65535}},   // nothing free below: above it
      {{40000, 65535}, {30000, 39999}},  // nothing above: below it
      {{15000, 65535}, {10000, 14999}},  // past the well-known ports
      {{1024, 30000}, {30001, 65535}},
  };
  for (const auto& [ephemeral, leased] : cases) {
    EXPECT_EQ(leased_port_detail::lease_range(ephemeral), leased) << ephemeral.first << "-" << ephemeral.second;
  }
}

// A range such as 1024-65535 leaves no port for leases: they fail and say
// why, rather than hand out a port the kernel gives connections.
TEST(LeasedPort, ARangeThatLeavesNoPortFailsNamingIt) {
  for (const Span& ephemeral : {Span{1024, 65535}, Span{5000, 65535}, Span{10000, 65535}}) {
    try {
      const auto span = leased_port_detail::lease_range(ephemeral);
      ADD_FAILURE() << ephemeral.first << "-" << ephemeral.second << " gave " << span.first << "-" << span.second;
    } catch (const std::runtime_error& error) {
      const std::string range = std::to_string(ephemeral.first) + "-" + std::to_string(ephemeral.second);
      EXPECT_NE(std::string(error.what()).find(range), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("ip_local_port_range"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace tavik::testing
