/*
 * Checks has_battery_in against made-up power supply trees, with one folder per supply holding a
 * `type` file and perhaps a `scope` file. The cases are plain data: one parameterised test writes
 * each into a fresh temporary folder and compares the answer, and a separate test covers a root
 * that does not exist.
 */
#include "tavik/platform/battery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tavik/testing/temp_dir.h"

namespace tavik::platform {
namespace {

struct Supply {
  std::string type;
  std::string scope;  // empty: no scope attribute
};

struct BatteryCase {
  const char* name;
  std::map<std::string, Supply> supplies;
  bool expected;
};

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

class BatteryTest : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(BatteryTest, ReportsSystemBatteriesOnly) {
  testing::TempDir root;
  for (const auto& [name, supply] : GetParam().supplies) {
    std::filesystem::create_directories(root / name);
    write_file(root / name / "type", supply.type + "\n");
    // No file is written for an empty scope, since an absent attribute is the case under test, not
    // a blank one.
    if (!supply.scope.empty()) write_file(root / name / "scope", supply.scope + "\n");
  }
  EXPECT_EQ(has_battery_in(root.path()), GetParam().expected);
}

// Case names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryTest,
    ::testing::Values(BatteryCase{"Empty", {}, false},
                      BatteryCase{"MainsOnly", {{"AC", {"Mains", ""}}}, false},
                      BatteryCase{"Laptop", {{"AC", {"Mains", ""}}, {"BAT0", {"Battery", "System"}}}, true},
                      BatteryCase{"BatteryWithoutScope", {{"BAT1", {"Battery", ""}}}, true},
                      BatteryCase{"MouseBatteryOnly", {{"hidpp_battery_0", {"Battery", "Device"}}}, false},
                      BatteryCase{"UpsIsNotABattery", {{"ups", {"UPS", ""}}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Battery, MissingRootMeansNoBattery) {
  testing::TempDir root;
  EXPECT_FALSE(has_battery_in(root / "absent"));
}

}  // namespace
}  // namespace tavik::platform
