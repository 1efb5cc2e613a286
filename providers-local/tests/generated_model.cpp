/*
 * Writes the tiny model to a path fixed at compile time when nothing exists there yet, then hands
 * callers the one path cached by the first call.
 */
#include "generated_model.h"

#include "tavik/providers_local_testing/whisper_fixtures.h"

namespace tavik::providers_local::testing {

const std::filesystem::path& generated_model() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_TEST_WHISPER_MODEL;
    if (!std::filesystem::exists(target)) providers_local_testing::generate_whisper_model(target, "tiny");
    return target;
  }();
  return path;
}

}  // namespace tavik::providers_local::testing
