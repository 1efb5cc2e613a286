/*
 * Checks bt_address_from_node against a table of node names, one named test for each row.
 */
#include <gtest/gtest.h>

#include "tavik/audio_engine/bt_address.h"

namespace tavik::audio_engine {
namespace {

struct BtCase {
  const char* name;
  const char* node;
  // Empty when the node name must give no address.
  std::optional<std::string> address;
};

class BtAddress : public ::testing::TestWithParam<BtCase> {};

TEST_P(BtAddress, IsDerivedFromTheNodeName) {
  EXPECT_EQ(bt_address_from_node(GetParam().node), GetParam().address);
}

// Addresses come out in upper case with underscores for colons. In these rows a numeric ending
// such as ".0" or ".1" is cut, while ".a2dp-sink" and a bare trailing dot stay. A name without a
// bluez prefix, or with nothing between prefix and profile, gives no address. The row names become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BtAddress,
    ::testing::Values(
        BtCase{"input_lower_colons_profile0", "bluez_input.aa:bb:cc:dd:ee:0f.0", "AA_BB_CC_DD_EE_0F"},
        BtCase{"output_underscores_profile1", "bluez_output.AA_BB_CC_DD_EE_0F.1", "AA_BB_CC_DD_EE_0F"},
        BtCase{"card_without_profile", "bluez_card.aa_bb_cc_dd_ee_0f", "AA_BB_CC_DD_EE_0F"},
        BtCase{"bare_prefix", "bluez_input.", std::nullopt},
        BtCase{"empty_address_before_profile", "bluez_input..2", std::nullopt},
        BtCase{"letter_suffix_kept", "bluez_output.aa:bb:cc:dd:ee:ff.a2dp-sink", "AA_BB_CC_DD_EE_FF.A2DP-SINK"},
        BtCase{"card_trailing_dot_kept", "bluez_card.aa:bb:cc:dd:ee:ff.", "AA_BB_CC_DD_EE_FF."},
        BtCase{"windows_endpoint_id", "{0.0.1.00000000}.{4ed1c1a2-33c8-4c2d-9d2b-5b2a1f0e3c11}", std::nullopt},
        BtCase{"default_loopback", "wasapi-loopback", std::nullopt},
        BtCase{"pulse_monitor", "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::audio_engine
