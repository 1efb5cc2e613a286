#pragma once
// Whether a folder's model.onnx and tokenizer.json are a sentence-embedding
// model the embedder can use, found before the files are put in the model
// folder rather than at the first library question: both are loaded as
// load_embedder loads them and one sample text is run through the
// embedder's own code.
//
// Thread contract: any thread; loads and runs the model, so it blocks.

#include <expected>
#include <filesystem>

#include "tavik/embeddings/embed_error.h"

namespace tavik::embeddings {

// The model must declare the inputs "input_ids" and "attention_mask" (and
// no input the embedder cannot feed), and its first output must be the
// per-token states [1, tokens, 384] of the sample text, all finite.
// Errors: load_embedder's (Tokenization for a tokenizer.json it cannot
// use, Runtime for a model ONNX Runtime refuses), Decode "the model does
// not declare the input {name}", "the model gives {shape}, not the
// per-token states [1, {tokens}, 384]" and "the model's states hold values
// that are not finite".
std::expected<void, EmbedError> check_embedding_model_io(const std::filesystem::path& folder);

}  // namespace tavik::embeddings
