#pragma once
// The streaming recogniser's model folder, loaded: the cache-aware encoder,
// the prediction network ("decoder") and the joiner as ONNX Runtime
// sessions, and the token table. A folder whose token table or encoder
// streaming parameters differ from what the decoding is built for is
// refused.
//
// Files (exact names): tokens.txt, encoder.int8.onnx (its weights may sit
// in encoder.int8.onnx.data beside it, which ONNX Runtime opens itself),
// decoder.onnx, joiner.onnx.
//
// Loading blocks: run it on a worker thread, never on the UI thread or an
// async worker. A loaded model is immutable; decoding state lives in a
// NemotronStream. The model is used by one thread at a time.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/providers_local/ort/model_session.h"
#include "tavik/providers_local/nemotron_error.h"

namespace tavik::providers_local::nemotron {

inline constexpr std::size_t TOKEN_ROWS = 1025;
inline constexpr std::size_t BLANK_ID = 1024;

// The encoder metadata the decoding is built for, checked in this order.
inline constexpr std::array<std::pair<const char*, const char*>, 6> REQUIRED_ENCODER_METADATA = {{
    {"window_size", "65"},
    {"chunk_shift", "56"},
    {"subsampling_factor", "8"},
    {"feat_dim", "128"},
    {"vocab_size", "1024"},
    {"cache_last_channel_dim2", "70"},
}};

struct NemotronLoadOptions {
  std::size_t intra_threads = 1;  // of the encoder; 0 counts as 1
  bool background_threads = false;
};

struct NemotronModel {
  ort::ModelSession encoder;
  ort::ModelSession decoder;
  ort::ModelSession joiner;
  std::vector<std::string> tokens;  // index = token id
};

// The token texts of a tokens.txt text: one per row ("\n" separated, a
// "\r" before "\n" removed, no extra row after a final "\n"), each row cut
// before its last space (a row without a space is taken whole).
std::vector<std::string> token_texts(std::string_view text);

// The session options of one of the three graphs, or Ort.
std::expected<Ort::SessionOptions, NemotronError> nemotron_session_builder(bool background_threads,
                                                                           std::size_t intra_threads);

// The session of one model file, or Load naming the file.
std::expected<ort::ModelSession, NemotronError> commit_model_session(const Ort::SessionOptions& options,
                                                                     const std::filesystem::path& file);

std::expected<NemotronModel, NemotronError> load_nemotron_model(const std::filesystem::path& folder,
                                                                const NemotronLoadOptions& options);

// The live session's encoder threads for a machine: 2 below 12 logical
// processors (and when the count is unknown), else a quarter of them, at
// most 4.
std::size_t live_encoder_threads(std::optional<unsigned> logical_processors);

// The live session's load: live_encoder_threads for this machine, no
// background threads.
std::expected<NemotronModel, NemotronError> nemotron_load_task(const std::filesystem::path& folder);

}  // namespace tavik::providers_local::nemotron
