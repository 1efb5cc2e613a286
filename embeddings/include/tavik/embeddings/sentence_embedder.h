#pragma once
// The sentence embedder: short texts to unit-length vectors (384 values for
// the expected model) with the local model "model.onnx" and its
// "tokenizer.json", run by ONNX Runtime on the CPU.
//
//   auto embedder = TRY(load_embedder({.intra_threads = 2}));
//   std::vector<std::vector<float>> vectors = TRY(embed_texts(embedder, texts));  // one run per call
//
// Thread contract: an Embedder serves one call at a time; its owner keeps
// it behind a mutex. Loading and embedding are blocking.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/embeddings/embed_error.h"

namespace tavik::embeddings {

// The model id indexes built with this model carry.
inline constexpr std::string_view EMBEDDING_MODEL_ID = "granite-embedding-97m-multilingual-r2";
inline constexpr std::size_t EMBEDDING_DIM = 384;
// Tokens per text, special tokens included; the rest is dropped.
inline constexpr std::size_t MAX_TOKENS = 2048;

struct EmbedderOptions {
  // Intra-op threads of the model's session. They sleep rather than spin
  // while idle, so searches do not starve live captions.
  std::size_t intra_threads = 1;
};

class Embedder {
 public:
  ~Embedder();
  Embedder(Embedder&&) noexcept;
  Embedder& operator=(Embedder&&) noexcept;

  struct Impl;
  explicit Embedder(std::unique_ptr<Impl> impl);
  Impl& impl() const { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

// TAVIK_EMBED_DIR when set (an empty value is the working directory), else
// "models/embeddings" beside the running executable. No file system access.
std::filesystem::path embeddings_model_dir();

// Loads model.onnx and tokenizer.json from embeddings_model_dir(): the model
// file is checked first, then the tokenizer file, then the session is
// created, then the tokenizer is read. Nothing survives a failure.
std::expected<Embedder, EmbedError> load_embedder(const EmbedderOptions& options = {});
// The same for the model and tokenizer of `folder`.
std::expected<Embedder, EmbedError> load_embedder_from(const std::filesystem::path& folder,
                                                       const EmbedderOptions& options = {});

// One vector per text, in order, from one model run; an empty list runs
// nothing.
std::expected<std::vector<std::vector<float>>, EmbedError> embed_texts(const Embedder& embedder,
                                                                       std::span<const std::string_view> texts);
std::expected<std::vector<float>, EmbedError> embed_text(const Embedder& embedder, std::string_view text);

// ModelMissing ("<path> missing<hint>") when the path does not lead to a
// regular file or does not exist; ModelUnreadable ("<path>: <error>") when
// its metadata cannot be read otherwise.
std::expected<void, EmbedError> require_model_file(const std::filesystem::path& path, std::string_view hint);

// Each row of the rows-by-`width` matrix scaled to unit length (a zero row
// stays zero).
std::vector<std::vector<float>> normalize_rows(std::span<float> matrix, std::size_t width);

}  // namespace tavik::embeddings
