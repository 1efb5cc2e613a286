#pragma once
// The generated sentence-embedding model folders of these tests, one per
// variant (tests/fixtures/embedding_models.py), written by the test run's
// fixture step or, for a binary run on its own, on first use.

#include <filesystem>

namespace tavik::embeddings {

const std::filesystem::path& embedding_test_models();

}  // namespace tavik::embeddings
