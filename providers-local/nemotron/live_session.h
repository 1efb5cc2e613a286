#pragma once
// The live session of the streaming recogniser and the decode turn it runs
// (see live_session.cpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "nemotron/nemotron_model.h"
#include "nemotron/nemotron_stream.h"
#include "tavik/providers_local/nemotron_live_engine.h"

namespace tavik::providers_local::nemotron {

inline constexpr std::size_t FIRST_WINDOW_SAMPLES = 9000;
inline constexpr std::size_t FAILED_WINDOW_OVERLAP = 40;
inline constexpr std::uint32_t FAILURES_THAT_END = 3;

// The part of a session that each decode turn works on.
struct NemotronLiveSession {
  NemotronModel model;
  NemotronStream stream;
  std::vector<float> pending_samples;  // received, not yet pushed
  std::uint64_t origin_samples = 0;    // track sample where the current stream began
  std::uint64_t stream_samples = 0;    // samples pushed into the current stream
  std::uint32_t failure_streak = 0;

  // origin × 1000 / 16000 + chunks_done × 560.
  std::int64_t position_ms() const;
  // 9000 samples for a fresh stream, else 8960.
  std::size_t window_samples() const;
};

struct TurnWords {
  std::vector<NemotronToken> tokens;  // times on the track clock
};
struct TurnFailure {
  std::string text;
};
using TurnEvent = std::variant<TurnWords, TurnFailure>;

struct DecodeTurnOutput {
  std::vector<TurnEvent> events;
  std::vector<std::uint64_t> chunk_ms;  // compute time of each decoded window
};

// Decodes every complete window of the pending samples (and, when ended,
// the rest and the flush). A failure resets the stream; the third in a row
// is the turn's error.
std::expected<DecodeTurnOutput, std::string> nemotron_decode_turn(NemotronLiveSession& session, bool ended);

// Books one decode result into the turn output; `position_ms` is the
// stream's chunks_done × 560 before the decode. Returns the samples to keep
// for the next window, or the error that ends the session.
std::expected<std::size_t, std::string> apply_decode_result(
    NemotronLiveSession& session, std::expected<std::vector<NemotronToken>, NemotronError> result,
    std::uint64_t elapsed_ms, std::int64_t position_ms, bool full_window, DecodeTurnOutput& output);

std::unique_ptr<LiveSession> make_nemotron_live_session(const NemotronLiveEngine& engine,
                                                        std::unique_ptr<LiveFrameReceiver> frames,
                                                        std::unique_ptr<LiveEventSender> events);

}  // namespace tavik::providers_local::nemotron
