#pragma once
// A Whisper model loaded through whisper.cpp, with its decoding settings.
// It is the batch engine "whisper_local", and the live Whisper engine keeps
// one for all its sessions and decodes every live window with it.
//
// The whisper.cpp context is loaded without a decoding state and shared by
// every holder of the model. A batch call creates its own decoding state
// and frees it before returning; live runs share one state the model keeps
// (one at a time; a live run that finds it in use makes its own), which
// whisper.cpp resets at the start of every decode. Each state has a pool of
// ggml's threads attached for its decodes' thread count, made with it and
// freed just after it, so its threads wait from graph to graph (a decoded
// token is a graph) instead of being started for each. Calls from several
// threads are safe and no text of one decode carries over to the next.
// Everything here blocks: call it on worker threads, never on the UI
// thread or an async worker.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/providers_local/live_segment_runner.h"
#include "tavik/providers_local/timed_word.h"
#include "tavik/providers_local/transcription_engine.h"

struct whisper_context;

namespace tavik::providers_local {

// The initial prompt keeps at most this many characters.
inline constexpr std::size_t WHISPER_PROMPT_LIMIT_CHARS = 800;

// A decoding state with the pool its CPU graphs run on.
struct DecodingState;
struct DecodingStateDeleter {
  void operator()(DecodingState* state) const;
};

class WhisperModel final : public TranscriptionEngine, public LiveSegmentRunner {
 public:
  // Use load_whisper_model.
  WhisperModel(std::shared_ptr<whisper_context> context, std::string model, std::optional<std::string> initial_prompt,
               std::optional<std::string> language, int threads);

  std::string name() const override { return "whisper_local"; }
  // The model file's stem ("ggml-base.en"), or "whisper".
  std::string model() const override { return m_model; }
  // Decodes all samples; `language` replaces the model's language for this
  // call. Segments are trimmed to their voiced audio.
  TranscribeResult transcribe(std::span<const float> samples, std::optional<std::string_view> language) const override;
  std::size_t parallelism() const override { return 1; }

  // The live run: every word of the decode where token times give them,
  // else the segment's whole text, with times from the first sample. Each
  // segment is moved onto its voiced audio (the first to the last 20 ms
  // window whose RMS reaches 0.006); a segment without voiced audio is
  // left out. The encoder works on the window's own length (see
  // live_audio_context), not on 30 s of mostly padding. Fails with
  // "whisper create_state: …" or "whisper inference failed: …" (also when
  // `abort` ended it).
  std::expected<std::vector<TimedSegment>, std::string> run_segments(std::span<const float> samples,
                                                                   const DecodeAbort& abort,
                                                                   DecodePhases* phases = nullptr) const override;

  const std::optional<std::string>& initial_prompt() const { return m_initial_prompt; }
  const std::optional<std::string>& language() const { return m_language; }
  // The configured thread count; a decode runs on at most as many threads
  // as the process has processors (decode_threads).
  int threads() const { return m_threads; }

 private:
  std::shared_ptr<whisper_context> m_context;
  std::string m_model;
  std::optional<std::string> m_initial_prompt;
  std::optional<std::string> m_language;
  int m_threads;
  // The live runs' decoding state; freed before the context. A run on
  // another thread count than its pool's makes a state of its own, which
  // then replaces it.
  mutable std::mutex m_live_state_mutex;
  mutable std::unique_ptr<DecodingState, DecodingStateDeleter> m_live_state;
};

// Loads the model file with the GPU on (device 0), flash attention and DTW
// token timestamps off. At most one Whisper model loads at a time in the
// process. `threads` is kept within 1..8; the prompt goes through
// set_initial_prompt. Fails with "model path is not valid UTF-8: …",
// "whisper model file not found: … (run `tavik download-model base.en`)" or
// "load whisper model <path>: <whisper.cpp's reason>".
std::expected<std::shared_ptr<WhisperModel>, std::string> load_whisper_model(const std::filesystem::path& path,
                                                                             int threads,
                                                                             std::optional<std::string> initial_prompt,
                                                                             std::optional<std::string> language);

// The device a loaded model runs on in this process: the back end of the
// first graphics chip ggml offers ("Vulkan", "CUDA"), or "CPU" when it
// offers none, as on a machine without one or where the only Vulkan device
// is a software renderer such as lavapipe.
std::string whisper_device_name();

// The prompt as whisper.cpp gets it: NUL bytes become spaces, at most the
// first 800 characters stay, and a prompt that is then empty or only white
// space is none. Not trimmed.
std::optional<std::string> set_initial_prompt(std::optional<std::string> prompt);

// "Meeting context — " with the recording's hints joined by ", " and a
// final "."; none without hints.
std::optional<std::string> meeting_context_prompt(const std::vector<std::string>& hints);

}  // namespace tavik::providers_local
