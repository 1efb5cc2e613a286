#pragma once
// The decoding parameters of every Whisper decode, batch and live: greedy
// sampling with one candidate, timestamps with token times, no text
// carried between windows, blank and non-speech tokens suppressed, and the
// fallback thresholds, three of which may be tuned by environment variables
// read again on every call.

#include <cstddef>
#include <optional>
#include <string>

#include <whisper.h>

namespace tavik::providers_local {

// The three tunable thresholds; see whisper_full_params.
struct WhisperThresholds {
  float temperature_inc = 0.2f;
  float entropy_thold = 3.2f;
  float logprob_thold = -1.0f;
};

// TAVIK_WHISPER_TEMP_INC, TAVIK_WHISPER_ENTROPY_THOLD and
// TAVIK_WHISPER_LOGPROB_THOLD; a variable that is absent, not UTF-8 or not
// wholly a decimal number keeps its default.
WhisperThresholds whisper_thresholds_from_env();

// The parameters of one decode. `language` and `initial_prompt` must
// outlive the returned value, which points into them; none means automatic
// language detection and no prompt.
whisper_full_params whisper_full_params_for(int threads, const std::optional<std::string>& language,
                                            const std::optional<std::string>& initial_prompt);

// The encoder context of a live decode of `samples` samples, in 20 ms
// positions: the window's length and half a second of the padding after it
// (where Whisper places the end of the last word), at most `model_ctx`.
// Whisper's default of 0 encodes a full 30 s for every window, however
// short, which for the 1 to 5 s of a live hop is twenty times the work.
int live_audio_context(std::size_t samples, int model_ctx);

// The threads a decode configured for `wanted` runs on: 1 to 8, and never
// more than the processors the process may run on (`allowed`, its affinity
// mask; none when unknown). ggml's threads wait for each other at every
// step of a graph, so a thread without a processor of its own holds all
// the others up, many times over the decode's cost.
int decode_threads(int wanted, std::optional<unsigned> allowed);

}  // namespace tavik::providers_local
