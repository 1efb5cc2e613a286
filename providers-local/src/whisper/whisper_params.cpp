#include "whisper/whisper_params.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "tavik/base/bounded_thread.h"
#include "tavik/base/utf8.h"

namespace tavik::providers_local {

namespace {

float env_or(const char* name, float fallback) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return fallback;
  const std::string_view value(raw);
  if (value.empty() || !base::is_valid_utf8(value)) return fallback;
  float parsed = 0.0f;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (error != std::errc() || end != value.data() + value.size()) return fallback;
  return parsed;
}

}  // namespace

WhisperThresholds whisper_thresholds_from_env() {
  const WhisperThresholds defaults;
  return WhisperThresholds{
      env_or("TAVIK_WHISPER_TEMP_INC", defaults.temperature_inc),
      env_or("TAVIK_WHISPER_ENTROPY_THOLD", defaults.entropy_thold),
      env_or("TAVIK_WHISPER_LOGPROB_THOLD", defaults.logprob_thold),
  };
}

whisper_full_params whisper_full_params_for(int threads, const std::optional<std::string>& language,
                                            const std::optional<std::string>& initial_prompt) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  // A decode left running past its owner's limit ends early once the
  // process exits, instead of computing into the library's torn-down state.
  params.abort_callback = [](void*) { return base::process_exit_started(); };
  params.n_threads = threads;
  params.translate = false;
  params.no_context = true;
  params.no_timestamps = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = true;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.temperature = 0.0f;
  const WhisperThresholds thresholds = whisper_thresholds_from_env();
  params.temperature_inc = thresholds.temperature_inc;
  params.entropy_thold = thresholds.entropy_thold;
  params.logprob_thold = thresholds.logprob_thold;
  params.no_speech_thold = 0.6f;
  // Both texts go to C as NUL-terminated strings: a language holding a NUL
  // byte would be cut short, so it is not passed and the language is
  // detected; the prompt has had its NUL bytes replaced already.
  const bool usable_language = language && language->find('\0') == std::string::npos;
  params.language = usable_language ? language->c_str() : nullptr;
  params.initial_prompt = initial_prompt ? initial_prompt->c_str() : nullptr;
  return params;
}

int decode_threads(int wanted, std::optional<unsigned> allowed) {
  constexpr int MAX_DECODE_THREADS = 8;
  int limit = MAX_DECODE_THREADS;
  if (allowed && *allowed > 0) limit = std::min(limit, static_cast<int>(std::min(*allowed, 64u)));
  return std::clamp(wanted, 1, limit);
}

int live_audio_context(std::size_t samples, int model_ctx) {
  constexpr std::size_t SAMPLES_PER_POSITION = 320;  // 20 ms at 16 kHz
  constexpr std::size_t TRAILING_POSITIONS = 25;     // 0.5 s
  const std::size_t wanted = (samples + SAMPLES_PER_POSITION - 1) / SAMPLES_PER_POSITION + TRAILING_POSITIONS;
  if (model_ctx <= 0) return 0;
  return static_cast<int>(std::min<std::size_t>(wanted, static_cast<std::size_t>(model_ctx)));
}

}  // namespace tavik::providers_local
