#pragma once
// The streaming speaker diarizer of one recorded track. The caller pushes
// 16 kHz audio in blocks of any size; the diarizer turns it into log-mel
// frames, runs one model step per 2.56 s chunk (with 320 ms of look-ahead)
// and appends one activity byte per 10 ms of audio: bit s is set while
// speaker slot s (0 to 7) speaks. Between steps a speaker cache of 264
// embedding rows remembers the speakers heard so far and a FIFO keeps the
// 40 most recent rows; both are fixed in size.
//
// Model folder: nemotron3_diar_fast32.onnx and learnable_sil_emb.bin (512
// little-endian f32 values, the silence embedding).
//
// A step that fails (model error, missing or mis-sized output) changes
// nothing, so the next push retries the same chunk. After three failed
// steps in a row the diarizer gives up: it logs one WARN line, drops its
// buffered audio and features, and every later push or flush fails at once
// without keeping anything.
//
// Thread contract: a diarizer belongs to one thread at a time (the track's
// speaker naming worker); every call blocks. ONNX Runtime's worker threads
// of the model run at lowered priority.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::providers_local {

// An error with a message and, where one exists, the underlying cause.
struct DiarizerError {
  std::string message;
  std::optional<std::string> cause;
  // The message, then ": " and the cause when there is one.
  std::string to_string() const;
  bool operator==(const DiarizerError&) const = default;
};

inline constexpr const char* DIARIZER_MODEL_FILE = "nemotron3_diar_fast32.onnx";
inline constexpr const char* DIARIZER_SILENCE_FILE = "learnable_sil_emb.bin";

class StreamingDiarizer {
 public:
  StreamingDiarizer(StreamingDiarizer&&) noexcept;
  StreamingDiarizer& operator=(StreamingDiarizer&&) noexcept;
  ~StreamingDiarizer();

  // One byte per 10 ms row from the start of the track.
  const std::vector<std::uint8_t>& activity() const;
  // Real samples pushed (flush padding not counted).
  std::uint64_t samples_seen() const;

  // The model's memory, for diagnostics and tests.
  std::size_t speaker_cache_len() const;
  std::size_t fifo_len() const;
  // Feature frames held for the next chunk.
  std::size_t buffered_frames() const;
  bool gave_up() const;

  struct State;
  explicit StreamingDiarizer(std::unique_ptr<State> state);
  State& state() { return *m_state; }
  const State& state() const { return *m_state; }

 private:
  std::unique_ptr<State> m_state;
};

// True when both model files exist in the folder as regular files; any
// error while checking counts as absent.
bool diarizer_files_present(const std::filesystem::path& folder);

// Loads the model with `intra_threads` intra-op threads (0 counts as 1).
// Fails with "learnable_sil_emb.bin" (cause: the read error), "<file> holds
// <n> bytes, expected 2048", "loading <model path>" (cause: ONNX Runtime's
// text) or ONNX Runtime's text for an option it refused.
std::expected<StreamingDiarizer, DiarizerError> load_nemotron_diarizer(const std::filesystem::path& folder,
                                                                       std::size_t intra_threads);

// Counts the samples and feeds them (16 kHz mono, ±1.0); runs every chunk
// they complete. The first error ends the call.
std::expected<void, DiarizerError> push_diarizer_audio(StreamingDiarizer& diarizer, std::span<const float> samples);

// Once, when the track ends: feeds silence until the activity covers all
// real audio, cuts it there and returns how many rows this call added.
std::expected<std::size_t, DiarizerError> flush_diarizer(StreamingDiarizer& diarizer);

}  // namespace tavik::providers_local
