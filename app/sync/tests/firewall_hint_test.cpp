// The firewall hint reads the host firewall's state under a given root and
// a firewalld probe, and answers the command that opens the sync port and
// mDNS only when a firewall is active.

#include "tavik/sync/discovery/firewall_hint.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tavik/testing/temp_dir.h"

namespace tavik::sync::test {
namespace {

// Compared as whole text: 7845 is opened for TCP and the mDNS port 5353 for UDP.
constexpr std::string_view UFW_COMMAND = "sudo ufw allow 7845/tcp && sudo ufw allow 5353/udp";
constexpr std::string_view FIREWALLD_COMMAND =
    "sudo firewall-cmd --permanent --add-port=7845/tcp --add-port=5353/udp && sudo firewall-cmd --reload";

struct FirewallCase {
  std::string name;
  std::optional<std::string> ufw_conf;  // none: no ufw installed
  bool firewalld = false;
  // A view is enough because the rows point at the constants above, which live as long as the
  // program.
  std::optional<std::string_view> command;
};

class FirewallHint : public ::testing::TestWithParam<FirewallCase> {};

TEST_P(FirewallHint, AnswersTheOpeningCommandOnlyForAnActiveFirewall) {
  const FirewallCase& c = GetParam();
  // Each row gets its own root, so the firewall settings of the machine running the tests play no
  // part.
  testing::TempDir root;
  // A row without a value leaves etc/ufw out altogether, which is a different state from a file
  // that says no.
  if (c.ufw_conf) {
    std::filesystem::create_directories(root / "etc/ufw");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // probe reads it.
    std::ofstream(root / "etc/ufw/ufw.conf") << *c.ufw_conf;
  }
  int asked = 0;
  const FirewallProbes probes{.root = root.path(), .firewalld_running = [&] {
                                ++asked;
                                return c.firewalld;
                              }};
  const auto command = firewall_open_command(probes);
  EXPECT_EQ(command, c.command ? std::optional<std::string>(std::string(*c.command)) : std::nullopt);
  // The probe must run exactly once in every row, including those where ufw is enabled, since an
  // active firewalld takes precedence.
  EXPECT_EQ(asked, 1);
}

// UfwLastAssignmentWins reads yes and then no, and so gives no command. The last row has both
// firewalls active and expects the firewalld command alone.
INSTANTIATE_TEST_SUITE_P(
    States, FirewallHint,
    ::testing::Values(
        FirewallCase{"NoFirewall", std::nullopt, false, std::nullopt},
        FirewallCase{"UfwEnabled", "# /etc/ufw/ufw.conf\nENABLED=yes\nLOGLEVEL=low\n", false, UFW_COMMAND},
        FirewallCase{"UfwEnabledQuoted", "ENABLED=\"yes\"\n", false, UFW_COMMAND},
        FirewallCase{"UfwDisabled", "ENABLED=no\nLOGLEVEL=low\n", false, std::nullopt},
        FirewallCase{"UfwEnabledOnlyInAComment", "#ENABLED=yes\nENABLED=no\n", false, std::nullopt},
        FirewallCase{"UfwLastAssignmentWins", "ENABLED=yes\nENABLED=no\n", false, std::nullopt},
        FirewallCase{"FirewalldActive", std::nullopt, true, FIREWALLD_COMMAND},
        FirewallCase{"FirewalldBeforeAnEnabledUfw", "ENABLED=yes\n", true, FIREWALLD_COMMAND}),
    [](const ::testing::TestParamInfo<FirewallCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::sync::test
