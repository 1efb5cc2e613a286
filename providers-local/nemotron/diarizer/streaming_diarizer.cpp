// Loading, feeding and flushing of the streaming diarizer. Audio is fed in
// slices of one window so that the features waiting for a chunk stay within
// about one chunk however large the caller's blocks are.

#include "tavik/providers_local/streaming_diarizer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "log_targets.h"
#include "nemotron/diarizer/diarizer_state.h"
#include "tavik/base/log.h"
#include "tavik/providers_local/ort/session_options.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::providers_local {

namespace {

// The silence file is one raw embedding of 32-bit floats with no header, so its size alone tells
// whether it fits: 512 values make 2048 bytes.
constexpr std::size_t SILENCE_BYTES = diarizer::EMBEDDING_WIDTH * sizeof(float);
constexpr std::size_t FEED_SLICE_SAMPLES = 8960;
constexpr std::size_t FLUSH_BLOCK_SAMPLES = 16000;
// One activity row stands for 160 samples, which is 10 ms at 16 kHz.
constexpr std::size_t ROW_SAMPLES = 160;

// The error_code overload does not throw on a file system error; such an error simply counts as an
// absent file.
bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && !error;
}

DiarizerError gave_up_error() {
  return DiarizerError{fmt::format("diarizer gave up after {} failed steps in a row", diarizer::STEP_FAILURES_THAT_END),
                       std::nullopt};
}

// Moves every finished window's 56 new frames into the feature buffer.
void take_windows(StreamingDiarizer::State& state) {
  while (auto window = nemotron::take_mel_window(state.features)) {
    // The leading context columns repeat frames that the window before already delivered, so
    // copying starts after them. The window is laid out band by band and the buffer frame by
    // frame, so the two loops also transpose.
    for (std::size_t c = nemotron::MEL_CONTEXT_FRAMES; c < nemotron::MEL_WINDOW_FRAMES; ++c) {
      for (std::size_t b = 0; b < nemotron::MEL_BANDS; ++b) {
        state.feature_buffer.push_back((*window)[b * nemotron::MEL_WINDOW_FRAMES + c]);
      }
      // This counts frames over the whole stream, not those in the buffer, because chunk_ready
      // compares it with chunk_start_frame on the same scale.
      ++state.frames_received;
    }
  }
}

bool chunk_ready(const StreamingDiarizer::State& state) {
  return state.frames_received >= state.chunk_start_frame + diarizer::CHUNK_FEATURE_FRAMES;
}

// After the third failed step in a row nothing more is kept: the buffered
// features and audio go, and the diarizer refuses further work.
void give_up(StreamingDiarizer::State& state, const DiarizerError& error) {
  TAVIK_LOG_WARN(log_target::DIARIZER, "diarizer: giving up after {} failed steps in a row: {}", state.failed_steps,
                 error.to_string());
  state.gave_up = true;
  state.feature_buffer = {};
  // A new front end drops the queued mel frames and the tail of samples together, so
  // buffered_frames falls to what an unused stream reports.
  state.features = nemotron::nemotron_log_mel();
}

}  // namespace

std::string DiarizerError::to_string() const { return cause ? message + ": " + *cause : message; }

StreamingDiarizer::StreamingDiarizer(std::unique_ptr<State> state) : m_state(std::move(state)) {}
StreamingDiarizer::StreamingDiarizer(StreamingDiarizer&&) noexcept = default;
StreamingDiarizer& StreamingDiarizer::operator=(StreamingDiarizer&&) noexcept = default;
StreamingDiarizer::~StreamingDiarizer() = default;

const std::vector<std::uint8_t>& StreamingDiarizer::activity() const { return m_state->activity; }
std::uint64_t StreamingDiarizer::samples_seen() const { return m_state->samples_seen; }
std::size_t StreamingDiarizer::speaker_cache_len() const { return m_state->speaker_cache_len; }
std::size_t StreamingDiarizer::fifo_len() const { return m_state->fifo_len; }
// Frames wait in two places, the feature buffer and the front end's queue, and both count here.
std::size_t StreamingDiarizer::buffered_frames() const {
  return m_state->feature_buffer.size() / diarizer::FEATURE_WIDTH + m_state->features.pending_frames();
}
bool StreamingDiarizer::gave_up() const { return m_state->gave_up; }

bool diarizer_files_present(const std::filesystem::path& folder) {
  return regular_file_exists(folder / DIARIZER_MODEL_FILE) && regular_file_exists(folder / DIARIZER_SILENCE_FILE);
}

std::expected<StreamingDiarizer, DiarizerError> load_nemotron_diarizer(const std::filesystem::path& folder,
                                                                       std::size_t intra_threads) {
  const auto bytes = syncsafe::syncsafe_read(folder / DIARIZER_SILENCE_FILE);
  if (!bytes) return std::unexpected(DiarizerError{DIARIZER_SILENCE_FILE, bytes.error().to_string()});
  // The check must come before the decoding loop, which indexes the bytes up to SILENCE_BYTES
  // without looking at the length again.
  if (bytes->size() != SILENCE_BYTES) {
    return std::unexpected(DiarizerError{
        fmt::format("{} holds {} bytes, expected {}", DIARIZER_SILENCE_FILE, bytes->size(), SILENCE_BYTES),
        std::nullopt});
  }
  std::array<float, diarizer::EMBEDDING_WIDTH> silence{};
  for (std::size_t i = 0; i < silence.size(); ++i) {
    // The bytes are joined lowest first, so the file reads the same on any host. The cast to an
    // unsigned byte stops sign extension: 00 00 80 3F becomes 0x3F800000, which is 1.0.
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < 4; ++b)
      word |= std::uint32_t{static_cast<std::uint8_t>((*bytes)[i * 4 + b])} << (8 * b);
    silence[i] = std::bit_cast<float>(word);
  }

  auto options = ort::make_session_options(
      {.intra_threads = intra_threads, .worker_threads = ort::WorkerThreads::Background});
  if (!options) return std::unexpected(DiarizerError{options.error(), std::nullopt});
  const auto model_path = folder / DIARIZER_MODEL_FILE;
  auto session = ort::ModelSession::create_from_file(*options, model_path);
  if (!session) return std::unexpected(DiarizerError{"loading " + model_path.string(), session.error()});

  // These initialisers are positional and must follow the order of State's fields. The cache and
  // FIFO arrays are allocated at full capacity and filled with zeros.
  auto state = std::make_unique<StreamingDiarizer::State>(StreamingDiarizer::State{
      std::move(*session),
      silence,
      std::vector<float>(diarizer::SPEAKER_CACHE_CAPACITY * diarizer::EMBEDDING_WIDTH, 0.0f),
      std::vector<float>(diarizer::SPEAKER_CACHE_CAPACITY * diarizer::SPEAKERS, 0.0f),
      false,
      std::vector<float>(diarizer::FIFO_CAPACITY * diarizer::EMBEDDING_WIDTH, 0.0f),
      0,
      0,
      nemotron::nemotron_log_mel(),
      {},
      0,
      0,
      0,
      {},
      0,
      0,
      false,
  });
  return StreamingDiarizer(std::move(state));
}

namespace diarizer {

// Feeds slice by slice and runs a step for each chunk that becomes ready; 20000 samples go in as
// 8960, 8960 and 2080. The loop body runs once even for an empty span, so a chunk left pending by
// a failed step is tried again.
std::expected<void, DiarizerError> feed_diarizer_audio(StreamingDiarizer::State& state,
                                                       std::span<const float> samples) {
  if (state.gave_up) return std::unexpected(gave_up_error());
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(FEED_SLICE_SAMPLES, samples.size() - at);
    nemotron::log_mel_push(state.features, samples.subspan(at, n));
    at += n;
    take_windows(state);
    // The loop depends on a successful step moving chunk_start_frame on, since that is what makes
    // chunk_ready turn false.
    while (chunk_ready(state)) {
      auto stepped = nemotron_diarizer_step(state);
      if (stepped) {
        // Only failures in a row count towards giving up, so one good step clears the streak.
        state.failed_steps = 0;
        continue;
      }
      ++state.failed_steps;
      if (state.failed_steps >= STEP_FAILURES_THAT_END) {
        give_up(state, stepped.error());
        return std::unexpected(stepped.error());
      }
      // The chunk stays pending for the next push; the rest of this push
      // waits in the front end so that no audio is lost.
      nemotron::log_mel_push(state.features, samples.subspan(at));
      return std::unexpected(stepped.error());
    }
  } while (at < samples.size());
  return {};
}

}  // namespace diarizer

std::expected<void, DiarizerError> push_diarizer_audio(StreamingDiarizer& diarizer, std::span<const float> samples) {
  StreamingDiarizer::State& state = diarizer.state();
  if (state.gave_up) return std::unexpected(gave_up_error());
  // Counted before feeding, so audio whose step fails still counts towards the rows that
  // flush_diarizer owes. Samples refused after giving up are not counted.
  state.samples_seen += samples.size();
  return diarizer::feed_diarizer_audio(state, samples);
}

std::expected<std::size_t, DiarizerError> flush_diarizer(StreamingDiarizer& diarizer) {
  StreamingDiarizer::State& state = diarizer.state();
  if (state.gave_up) return std::unexpected(gave_up_error());
  // Rounds up, so a partly filled last row still counts: 16000 samples need 100 rows and 16001
  // need 101.
  const std::size_t target = static_cast<std::size_t>((state.samples_seen + ROW_SAMPLES - 1) / ROW_SAMPLES);
  const std::size_t before = state.activity.size();
  const std::vector<float> silence(FLUSH_BLOCK_SAMPLES, 0.0f);
  while (state.activity.size() < target) {
    // The silence goes through feed_diarizer_audio and not push_diarizer_audio, so samples_seen
    // and with it the target stay fixed while rows are added. A failed step ends the flush early
    // with the rows gained so far kept.
    if (auto fed = diarizer::feed_diarizer_audio(state, silence); !fed) return std::unexpected(fed.error());
  }
  // The last chunk usually reaches into the padding, and the rows past the real audio are cut off
  // here.
  state.activity.resize(target);
  return target > before ? target - before : 0;
}

}  // namespace tavik::providers_local
