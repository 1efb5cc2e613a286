#pragma once
// The import fixtures of make_import_fixtures.sh: made once per build tree
// on first use (the script takes a lock, so parallel tests share one run).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tavik/testing/shell_quoted.h"

namespace tavik::audio_import::testing {

inline std::filesystem::path fixture(const std::string& name) {
  static const bool made = [] {
    const std::string command = tavik::testing::shell_quoted(TAVIK_IMPORT_FIXTURE_SCRIPT) + " " +
                                tavik::testing::shell_quoted(TAVIK_IMPORT_FIXTURE_DIR);
    return std::system(command.c_str()) == 0;
  }();
  EXPECT_TRUE(made) << "the import fixtures could not be made";
  return std::filesystem::path(TAVIK_IMPORT_FIXTURE_DIR) / name;
}

}  // namespace tavik::audio_import::testing
