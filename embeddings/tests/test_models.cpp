/*
 * Gives the tests the folder with the model variants, running the Python generator first when the
 * newest one is not there.
 */
#include "test_models.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tavik/testing/shell_quoted.h"

namespace tavik::embeddings {

const std::filesystem::path& embedding_test_models() {
  // Runs once per process, even with several threads calling; after a throw the next call tries
  // again.
  static const std::filesystem::path folder = [] {
    const std::filesystem::path path = TAVIK_TEST_EMBEDDING_MODELS;
    // The newest variant: a folder written by an older generator is written again.
    if (!std::filesystem::exists(path / "hidden-states")) {
      const std::string command = "python3 " + tavik::testing::shell_quoted(TAVIK_EMBEDDING_MODEL_GENERATOR) + " " +
                                  tavik::testing::shell_quoted(path);
      if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
    }
    return path;
  }();
  return folder;
}

}  // namespace tavik::embeddings
