/*
 * Runs the Python model generator through the shell and hands out the folder of its main model.
 */
#include "tavik/embeddings/testing/generated_models.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::embeddings::testing {

std::filesystem::path generate_embedding_models(const std::filesystem::path& into) {
  const std::string command = "python3 " + tavik::testing::shell_quoted(TAVIK_EMBEDDING_MODEL_GENERATOR) + " " +
                              tavik::testing::shell_quoted(into);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
  return into / "main";
}

std::filesystem::path shared_embedding_model() {
  // Must come before folder, whose initializer uses it. If the generator throws, folder stays
  // uninitialised and the next call runs it again in the same directory.
  static const tavik::testing::TempDir dir;
  static const std::filesystem::path folder = generate_embedding_models(dir / "models");
  return folder;
}

}  // namespace tavik::embeddings::testing
