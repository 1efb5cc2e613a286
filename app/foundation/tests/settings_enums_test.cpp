/*
 * Pins the text names of the settings enums, which have to stay stable wherever they are written
 * out, and checks that provider names convert back to the same value.
 */
#include "tavik/foundation/settings_enums.h"

#include <gtest/gtest.h>

namespace tavik::foundation {
namespace {

TEST(SettingsEnums, DebugLevelHasWrittenAndDeveloperNames) {
  EXPECT_EQ(debug_level_name(DebugLevel::Off), "off");
  EXPECT_EQ(debug_level_name(DebugLevel::Basic), "basic");
  EXPECT_EQ(debug_level_name(DebugLevel::Full), "full");
  EXPECT_EQ(debug_debug_level(DebugLevel::Off), "Off");
  EXPECT_EQ(debug_debug_level(DebugLevel::Basic), "Basic");
  EXPECT_EQ(debug_debug_level(DebugLevel::Full), "Full");
}

TEST(SettingsEnums, ProviderNamesRoundTripInDeclarationOrder) {
  // The cast relies on the enumerators being numbered from 0 without gaps, in step with the name
  // table.
  for (std::size_t i = 0; i < PROVIDER_KIND_NAMES.size(); ++i) {
    const auto kind = static_cast<ProviderKind>(i);
    EXPECT_EQ(provider_kind_from_name(provider_kind_name(kind)), kind);
  }
  EXPECT_EQ(provider_kind_name(ProviderKind::LmStudio), "lm_studio");
  EXPECT_EQ(provider_kind_name(ProviderKind::TavikGateway), "tavik_gateway");
  // An unknown name gives an empty result instead of some default provider.
  EXPECT_FALSE(provider_kind_from_name("Groq").has_value());
  EXPECT_EQ(aec_mode_override_name(AecModeOverride::Never), "never");
}

}  // namespace
}  // namespace tavik::foundation
