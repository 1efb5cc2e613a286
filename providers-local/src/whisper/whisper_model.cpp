#include "tavik/providers_local/whisper_model.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/processors.h"
#include "tavik/base/bounded_thread.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/ggml_backends/cpu_threadpool.h"
#include "tavik/ggml_backends/device_class.h"
#include "text_scan.h"
#include "whisper/model_file_check.h"
#include "whisper/segment_text.h"
#include "whisper/whisper_params.h"
#include "whisper/whisper_runtime.h"

namespace tavik::providers_local {

// The pool goes just after the state it is attached to: the state's CPU
// back end runs its graphs on it until whisper_free_state frees the back
// end, and nothing else holds it.
struct DecodingState {
  std::unique_ptr<ggml_backends::CpuThreadpool> pool;
  whisper_state* state = nullptr;
  int threads = 1;  // the pool's, and every decode's on this state
  ~DecodingState() {
    if (state != nullptr) whisper_free_state(state);
  }
};

namespace {

constexpr int MAX_THREADS = 8;
constexpr std::size_t DTW_MEMORY_BYTES = 128 * 1024 * 1024;
constexpr std::int64_t MS_PER_TIME_UNIT = 10;
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// At most one Whisper model loads at a time in the process.
std::mutex g_load_lock;

struct GraphicsDevice {
  int ordinal;  // whisper.cpp's gpu_device for it
  ggml_backend_dev_t device;
};

// whisper.cpp numbers the devices ggml types as graphics (GPU or IGPU), in
// ggml's order, and takes the one gpu_device names. The one taken here is
// the first that is graphics hardware: a software renderer ggml calls a
// card (lavapipe, listed once GGML_VK_VISIBLE_DEVICES names it) would run
// Whisper far slower than the processor, so it is passed over.
std::optional<GraphicsDevice> whisper_graphics_device() {
  int ordinal = 0;
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    const auto type = ggml_backend_dev_type(device);
    if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
    if (ggml_backends::is_graphics_hardware(ggml_backends::device_class(device))) return GraphicsDevice{ordinal, device};
    ++ordinal;
  }
  return std::nullopt;
}

using StatePtr = std::unique_ptr<DecodingState, DecodingStateDeleter>;

std::uint32_t ms_to_u32(std::int64_t ms) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, U32_MAX));
}

// A segment as read from a finished decode, before the callers shape it.
struct DecodedSegment {
  int index = 0;
  std::string text;
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
};

// Where a UTF-8 check failed, in the words the warning uses.
std::string utf8_problem(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t next = 0;
    const char32_t c = decode_code_point(bytes, at, next);
    if (c == U'\uFFFD' && bytes.substr(at, next - at) != "\xEF\xBF\xBD") {
      return fmt::format("invalid utf-8 sequence from index {}", at);
    }
    at = next;
  }
  return "invalid utf-8 sequence";
}

// What the decode's callbacks see: the caller's abort question (may be
// null) and, when asked for, the moments the encoder began and the decoder
// produced its first token.
struct DecodeWatch {
  const DecodeAbort* abort = nullptr;
  bool timed = false;
  std::chrono::steady_clock::time_point encoder_begin{};
  std::chrono::steady_clock::time_point first_token{};
  bool aborting() const { return abort != nullptr && *abort && (*abort)(); }
};

// Runs the decode and reads every segment's text and times, skipping
// non-speech. `warn_prefix` names the road in the warnings ("whisper
// segment " or "whisper live segment "). `audio_ctx` 0 keeps the model's
// full 30 s encoder context; `phases`, when given, receives the timing.
std::expected<std::vector<DecodedSegment>, std::string> decode(whisper_context* context, DecodingState& decoding,
                                                               std::span<const float> samples,
                                                               const std::optional<std::string>& language,
                                                               const std::optional<std::string>& prompt,
                                                               std::string_view warn_prefix,
                                                               const DecodeAbort* abort = nullptr, int audio_ctx = 0,
                                                               DecodePhases* phases = nullptr) {
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected("whisper inference failed: audio too long for one decode");
  }
  whisper_state* const state = decoding.state;
  whisper_full_params params = whisper_full_params_for(decoding.threads, language, prompt);
  params.audio_ctx = audio_ctx;
  DecodeWatch watch{abort != nullptr && *abort ? abort : nullptr, phases != nullptr, {}, {}};
  const auto started = std::chrono::steady_clock::now();
  if (watch.abort != nullptr) {
    // whisper.cpp asks its abort question only before some of its graph
    // runs; the caller's question is also asked before the encoder and at
    // every decoded token, where a yes leaves the end of text as the only
    // token it may pick, so a decode asked to end does so within a token.
    params.abort_callback = [](void* user) {
      return base::process_exit_started() || static_cast<const DecodeWatch*>(user)->aborting();
    };
    params.abort_callback_user_data = &watch;
  }
  if (watch.abort != nullptr || watch.timed) {
    params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* user) {
      auto* w = static_cast<DecodeWatch*>(user);
      if (w->timed && w->encoder_begin == std::chrono::steady_clock::time_point{}) {
        w->encoder_begin = std::chrono::steady_clock::now();
      }
      return !w->aborting();
    };
    params.encoder_begin_callback_user_data = &watch;
    params.logits_filter_callback = [](whisper_context* ctx, whisper_state*, const whisper_token_data*, int,
                                       float* logits, void* user) {
      auto* w = static_cast<DecodeWatch*>(user);
      if (w->timed && w->first_token == std::chrono::steady_clock::time_point{}) {
        w->first_token = std::chrono::steady_clock::now();
      }
      if (!w->aborting()) return;
      const int vocabulary = whisper_n_vocab(ctx);
      const whisper_token end = whisper_token_eot(ctx);
      for (int token = 0; token < vocabulary; ++token) {
        if (token != end) logits[token] = -std::numeric_limits<float>::infinity();
      }
    };
    params.logits_filter_callback_user_data = &watch;
  }
  whisper_runtime::clear_first_error();
  const int status = whisper_full_with_state(context, state, params, samples.data(), static_cast<int>(samples.size()));
  if (status != 0) {
    return std::unexpected("whisper inference failed: " +
                           whisper_runtime::first_error_or(fmt::format("whisper_full returned {}", status)));
  }
  if (phases != nullptr) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto finished = std::chrono::steady_clock::now();
    // A decode that never reached the encoder or a token spent its time
    // in the step before.
    const auto encoder_begin = watch.encoder_begin == std::chrono::steady_clock::time_point{} ? finished
                                                                                               : watch.encoder_begin;
    const auto first_token =
        watch.first_token == std::chrono::steady_clock::time_point{} ? finished : std::max(watch.first_token, encoder_begin);
    phases->prepare = duration_cast<microseconds>(encoder_begin - started);
    phases->encoder = duration_cast<microseconds>(first_token - encoder_begin);
    phases->decoder = duration_cast<microseconds>(finished - first_token);
    phases->audio_ctx = audio_ctx == 0 ? whisper_model_n_audio_ctx(context) : audio_ctx;
  }

  std::vector<DecodedSegment> segments;
  const int count = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < count; ++i) {
    const char* raw = whisper_full_get_segment_text_from_state(state, i);
    std::string text;
    if (raw != nullptr && base::is_valid_utf8(raw)) {
      text = std::string(trim_white_space(raw));
    } else {
      const std::string problem = raw == nullptr ? "no text" : utf8_problem(raw);
      TAVIK_LOG_WARN(log_target::PROVIDERS_LOCAL, "{}{} not valid UTF-8 ({}); recovering lossily", warn_prefix, i,
                     problem);
      const char* again = whisper_full_get_segment_text_from_state(state, i);
      if (again == nullptr) {
        TAVIK_LOG_WARN(log_target::PROVIDERS_LOCAL, "{}{} lossy decode failed (no text); skipping", warn_prefix, i);
        continue;
      }
      text = whisper_text::clean_segment_text(base::utf8_lossy(again));
    }
    if (text.empty() || whisper_text::is_non_speech_text(text)) continue;
    const std::int64_t t0 =
        std::max<std::int64_t>(whisper_full_get_segment_t0_from_state(state, i) * MS_PER_TIME_UNIT, 0);
    const std::int64_t t1 = std::max(whisper_full_get_segment_t1_from_state(state, i) * MS_PER_TIME_UNIT, t0);
    segments.push_back(DecodedSegment{i, std::move(text), t0, t1});
  }
  return segments;
}

// The words of one decoded segment, from its text tokens (special and
// timestamp tokens are skipped).
std::vector<whisper_text::TokenWord> segment_words(whisper_context* context, whisper_state* state,
                                                   const DecodedSegment& segment) {
  const whisper_token eot = whisper_token_eot(context);
  std::vector<whisper_text::TokenPiece> tokens;
  const int count = whisper_full_n_tokens_from_state(state, segment.index);
  for (int j = 0; j < count; ++j) {
    const whisper_token_data data = whisper_full_get_token_data_from_state(state, segment.index, j);
    if (data.id >= eot) continue;
    const char* bytes = whisper_full_get_token_text_from_state(context, state, segment.index, j);
    if (bytes == nullptr) continue;
    tokens.push_back({bytes, data.t0 * MS_PER_TIME_UNIT, data.t1 * MS_PER_TIME_UNIT});
  }
  return whisper_text::group_token_words(tokens, segment.t0_ms, segment.t1_ms);
}

// A state for decodes on `threads` threads (decode_threads), with a pool of
// as many attached when there are several. Without one ggml would start
// and join threads for every graph.
std::expected<StatePtr, std::string> create_state(whisper_context* context, int threads) {
  whisper_runtime::clear_first_error();
  StatePtr made(new DecodingState{nullptr, whisper_init_state(context), threads});
  if (made->state == nullptr) {
    return std::unexpected("whisper create_state: " +
                           whisper_runtime::first_error_or("could not allocate the decoding state"));
  }
  if (threads > 1) {
    made->pool = ggml_backends::CpuThreadpool::make(threads);
    if (made->pool) whisper_attach_threadpool(made->state, made->pool->get());
  }
  return made;
}

}  // namespace

void DecodingStateDeleter::operator()(DecodingState* state) const { delete state; }

WhisperModel::WhisperModel(std::shared_ptr<whisper_context> context, std::string model,
                           std::optional<std::string> initial_prompt, std::optional<std::string> language, int threads)
    : m_context(std::move(context)),
      m_model(std::move(model)),
      m_initial_prompt(set_initial_prompt(std::move(initial_prompt))),
      m_language(std::move(language)),
      m_threads(std::clamp(threads, 1, MAX_THREADS)) {}

TranscribeResult WhisperModel::transcribe(std::span<const float> samples,
                                          std::optional<std::string_view> language) const {
  if (samples.empty()) return std::vector<transcript::Segment>{};
  try {
    auto state = create_state(m_context.get(), decode_threads(m_threads, base::allowed_processors()));
    if (!state) return std::unexpected(ProviderError::message(std::move(state).error()));
    const std::optional<std::string> chosen = language ? std::optional<std::string>(*language) : m_language;
    auto decoded = decode(m_context.get(), **state, samples, chosen, m_initial_prompt, "whisper segment ");
    if (!decoded) return std::unexpected(ProviderError::message(std::move(decoded).error()));

    std::vector<transcript::Segment> segments;
    for (const auto& piece : *decoded) {
      transcript::Segment segment;
      segment.start_ms = ms_to_u32(piece.t0_ms);
      segment.end_ms = ms_to_u32(piece.t1_ms);
      segment.text = piece.text;
      for (auto& word : segment_words(m_context.get(), (*state)->state, piece)) {
        std::string text(trim_white_space(word.text));
        if (text.empty()) continue;
        segment.words.push_back(transcript::Word{std::move(text), ms_to_u32(word.start_ms), ms_to_u32(word.end_ms)});
      }
      if (!segment.words.empty()) {
        // Word times stay monotone inside the span of the words, and the
        // text is the words' texts so that words and text agree.
        const std::uint32_t s = segment.words.front().start_ms;
        const std::uint32_t e = std::max(segment.words.back().end_ms, s);
        std::string joined;
        for (auto& word : segment.words) {
          word.start_ms = std::clamp(word.start_ms, s, e);
          word.end_ms = std::clamp(word.end_ms, word.start_ms, e);
          if (!joined.empty()) joined += ' ';
          joined += word.text;
        }
        segment.text = std::move(joined);
      }
      segments.push_back(std::move(segment));
    }
    whisper_text::trim_to_voiced(segments, samples);
    return segments;
  } catch (const std::exception& e) {
    return std::unexpected(ProviderError::message(std::string("whisper inference failed: ") + e.what()));
  }
}

std::expected<std::vector<TimedSegment>, std::string> WhisperModel::run_segments(std::span<const float> samples,
                                                                                 const DecodeAbort& abort,
                                                                                 DecodePhases* phases) const {
  if (samples.empty()) return std::vector<TimedSegment>{};
  try {
    const auto begun = std::chrono::steady_clock::now();
    // Live decodes follow each other every second or so: they share one
    // decoding state, whose few hundred MB of buffers would otherwise be
    // allocated and paged in again for every decode. A decode that finds
    // it in use makes its own, and so does one on another thread count
    // (the processors the process may use changed).
    const int threads = decode_threads(m_threads, base::allowed_processors());
    std::unique_lock kept(m_live_state_mutex, std::try_to_lock);
    StatePtr own;
    DecodingState* state = nullptr;
    if (kept.owns_lock() && m_live_state && m_live_state->threads == threads) {
      state = m_live_state.get();
    } else {
      auto made = create_state(m_context.get(), threads);
      if (!made) return std::unexpected(std::move(made).error());
      own = std::move(*made);
      state = own.get();
    }
    const auto created = std::chrono::steady_clock::now();
    const int audio_ctx = live_audio_context(samples.size(), whisper_model_n_audio_ctx(m_context.get()));
    auto decoded = decode(m_context.get(), *state, samples, m_language, m_initial_prompt, "whisper live segment ",
                          &abort, audio_ctx, phases);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    // A state is kept once a decode on it has run to its end; the one it
    // replaces goes with its pool (no graph of it runs: the lock is held).
    if (kept.owns_lock() && own) m_live_state = std::move(own);
    if (phases != nullptr) phases->state = std::chrono::duration_cast<std::chrono::microseconds>(created - begun);
    std::vector<TimedSegment> entries;
    for (auto& piece : *decoded) {
      // Whisper starts a segment where the window starts even when the
      // speech comes seconds later: the piece is moved onto its voiced
      // audio, and its words into the piece, so a caption carries the time
      // the words were spoken. A piece with no voiced audio at all is text
      // made up over silence, never shown as a caption.
      const auto span = whisper_text::voiced_span(samples, static_cast<std::uint64_t>(piece.t0_ms),
                                                  static_cast<std::uint64_t>(piece.t1_ms));
      if (!span) continue;
      piece.t0_ms = static_cast<std::int64_t>(span->first);
      piece.t1_ms = static_cast<std::int64_t>(span->second);
      auto words = segment_words(m_context.get(), state->state, piece);
      if (words.empty()) {
        entries.push_back(TimedSegment{std::move(piece.text), piece.t0_ms, piece.t1_ms});
        continue;
      }
      for (auto& word : words) entries.push_back(TimedSegment{std::move(word.text), word.start_ms, word.end_ms});
    }
    return entries;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("whisper inference failed: ") + e.what());
  }
}

std::expected<std::shared_ptr<WhisperModel>, std::string> load_whisper_model(const std::filesystem::path& path,
                                                                             int threads,
                                                                             std::optional<std::string> initial_prompt,
                                                                             std::optional<std::string> language) {
  const std::string& shown = path.native();
  if (!base::is_valid_utf8(shown)) {
    return std::unexpected("model path is not valid UTF-8: " + base::utf8_lossy(shown));
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected("whisper model file not found: " + shown + " (run `tavik download-model base.en`)");
  }

  // whisper.cpp trusts the file's layout; a damaged download must not be
  // able to crash the process or load as an empty model.
  if (auto layout = whisper_file::check_model_file(path); !layout) {
    return std::unexpected("load whisper model " + shown + ": " + layout.error());
  }

  whisper_runtime::ensure_initialized();
  whisper_context_params params = whisper_context_default_params();
  const auto graphics = whisper_graphics_device();
  params.use_gpu = graphics.has_value();
  params.gpu_device = graphics ? graphics->ordinal : 0;
  params.flash_attn = false;
  params.dtw_token_timestamps = false;
  params.dtw_mem_size = DTW_MEMORY_BYTES;

  whisper_context* raw = nullptr;
  std::string failure;
  {
    std::lock_guard lock(g_load_lock);
    whisper_runtime::clear_first_error();
    try {
      raw = whisper_init_from_file_with_params_no_state(shown.c_str(), params);
    } catch (const std::exception& e) {
      // A damaged file can make the loader ask for absurd buffers.
      failure = e.what();
    }
    if (raw == nullptr && failure.empty()) failure = whisper_runtime::first_error_or("the model could not be loaded");
  }
  if (raw == nullptr) return std::unexpected("load whisper model " + shown + ": " + failure);
  std::shared_ptr<whisper_context> context(raw, whisper_free);

  const std::string stem = path.stem().native();
  std::string label = !stem.empty() && base::is_valid_utf8(stem) ? stem : "whisper";
  return std::make_shared<WhisperModel>(std::move(context), std::move(label), std::move(initial_prompt),
                                        std::move(language), threads);
}

std::optional<std::string> set_initial_prompt(std::optional<std::string> prompt) {
  if (!prompt) return std::nullopt;
  std::string text = std::move(*prompt);
  std::replace(text.begin(), text.end(), '\0', ' ');
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < WHISPER_PROMPT_LIMIT_CHARS; ++chars) {
    decode_code_point(text, end, end);
  }
  text.resize(end);
  if (trim_white_space(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> meeting_context_prompt(const std::vector<std::string>& hints) {
  if (hints.empty()) return std::nullopt;
  return fmt::format("Meeting context \u2014 {}.", fmt::join(hints, ", "));
}

std::string whisper_device_name() {
  whisper_runtime::ensure_initialized();
  const auto graphics = whisper_graphics_device();
  if (!graphics) return "CPU";
  const char* backend = ggml_backend_reg_name(ggml_backend_dev_backend_reg(graphics->device));
  return backend != nullptr ? backend : "CPU";
}

}  // namespace tavik::providers_local
