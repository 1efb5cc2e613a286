/*
 * Checks that the machine id is the text of the first listed file that holds more than blanks,
 * trimmed at both ends, and an empty string when no file does. The parameterized cases write up to
 * two files into a fresh temporary folder and pass their paths in order, so this machine's own id
 * plays no part.
 */
#include "tavik/platform/machine_guid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "tavik/testing/temp_dir.h"

namespace tavik::platform {
namespace {

constexpr std::string_view ID = "0f3c9a1e6b2d4c8e9a7b5d3f1e2c4a6b";

// The stream is a temporary, so the file is written and closed before the caller reads it back.
void put(const std::filesystem::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

struct GuidCase {
  // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  std::optional<std::string> first;  // none: the file does not exist
  std::optional<std::string> second;
  std::string expected;
};

class MachineGuidFiles : public ::testing::TestWithParam<GuidCase> {};

TEST_P(MachineGuidFiles, ReadsTheFirstFileWithText) {
  testing::TempDir dir;
  const auto first = dir / "machine-id";
  const auto second = dir / "dbus-machine-id";
  if (GetParam().first) put(first, *GetParam().first);
  if (GetParam().second) put(second, *GetParam().second);
  EXPECT_EQ(read_machine_guid({first, second}), GetParam().expected);
}

// The text is not checked for form or changed in case: in first_wins, "ABCdef" is returned
// although the second file holds 32 hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineGuidFiles,
    ::testing::Values(GuidCase{"trailing_line_feed", std::string(ID) + "\n", std::nullopt, std::string(ID)},
                      GuidCase{"blanks_around", "  " + std::string(ID) + " \r\n", std::nullopt, std::string(ID)},
                      GuidCase{"empty_first_falls_back", "", std::string(ID) + "\n", std::string(ID)},
                      GuidCase{"blank_first_falls_back", " \n\n", std::string(ID), std::string(ID)},
                      GuidCase{"missing_first_falls_back", std::nullopt, std::string(ID), std::string(ID)},
                      GuidCase{"first_wins", "ABCdef\n", std::string(ID), "ABCdef"},
                      GuidCase{"neither_file", std::nullopt, std::nullopt, ""}, GuidCase{"both_blank", "\n", "  ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MachineGuid, AFolderInPlaceOfTheFileGivesNothing) {
  testing::TempDir dir;
  // On Linux a folder can be opened for reading and fails only at the read, a different path from
  // a missing file.
  std::filesystem::create_directory(dir / "machine-id");
  EXPECT_EQ(read_machine_guid({dir / "machine-id"}), "");
}

TEST(MachineGuid, DefaultFilesAreSystemdThenDbus) {
  const auto files = default_machine_id_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "/etc/machine-id");
  EXPECT_EQ(files[1], "/var/lib/dbus/machine-id");
}

}  // namespace
}  // namespace tavik::platform
