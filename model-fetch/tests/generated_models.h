#pragma once
// The generated models of the fetcher's tests, written once per test
// binary: <root>/voiceprints (tests/fixtures/voiceprint_models.py, tiny) and
// <root>/embeddings (tests/fixtures/embedding_models.py).

#include <filesystem>

namespace tavik::model_fetch {

const std::filesystem::path& generated_models();

}  // namespace tavik::model_fetch
