#include "tavik/providers_local_testing/tiny_speech_models.h"

#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_local_testing {

const std::filesystem::path& tiny_speech_models() {
  // Kept for the whole process: tests of one binary share the generated files.
  static const tavik::testing::TempDir* dir = [] {
    auto* made = new tavik::testing::TempDir();
    generate_nemotron_models(made->path() / "onnx", "tiny");
    generate_whisper_model(made->path() / "ggml-tiny.bin", "tiny");
    return made;
  }();
  return dir->path();
}

}  // namespace tavik::providers_local_testing
