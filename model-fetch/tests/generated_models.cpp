/*
 * Writes the voiceprint and embedding test models into one temporary folder on the first call;
 * later calls return the same root.
 */
#include "generated_models.h"

#include "tavik/embeddings/testing/generated_models.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/voiceprints_testing/voiceprint_fixtures.h"

namespace tavik::model_fetch {

const std::filesystem::path& generated_models() {
  static const tavik::testing::TempDir dir;
  // Runs once, after dir exists, since it writes into it.
  static const std::filesystem::path root = [] {
    voiceprints_testing::generate_voiceprint_models(dir / "voiceprints", "tiny");
    embeddings::testing::generate_embedding_models(dir / "embeddings");
    return dir.path();
  }();
  return root;
}

}  // namespace tavik::model_fetch
