#pragma once
// The generated sentence-embedding models of the tests (a sum of token
// rows, so texts sharing words score higher), written by
// tests/fixtures/embedding_models.py.
//
// Thread contract: shared_embedding_model may be called from any thread;
// the models are written once per process.

#include <filesystem>

namespace tavik::embeddings::testing {

// Writes the models into `into`; answers the main model's folder
// (`into`/main). Throws std::runtime_error when the generator fails.
std::filesystem::path generate_embedding_models(const std::filesystem::path& into);

// The main model, written once per test binary into a temporary folder.
std::filesystem::path shared_embedding_model();

}  // namespace tavik::embeddings::testing
