#pragma once
// What one live decode runs: window audio in (mono 16 kHz, ±1.0), timed
// words or text pieces out, times from the first sample. WhisperModel is the
// real one; tests script their own.

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tavik/providers_local/timed_word.h"

namespace tavik::providers_local {

// Asked while a decode runs (on the decoding thread): true ends it early,
// as a failed decode.
using DecodeAbort = std::function<bool()>;

// Where one decode's time went, for the live engine's timing report: the
// decoding state's creation, the preparation (log-mel), the encoder, and
// the decoder (from its first token to the end, temperature fallbacks
// included). `audio_ctx` is the encoder's context in 20 ms positions (1500
// is the model's full 30 s).
struct DecodePhases {
  std::chrono::microseconds state{0};
  std::chrono::microseconds prepare{0};
  std::chrono::microseconds encoder{0};
  std::chrono::microseconds decoder{0};
  int audio_ctx = 0;
};

class LiveSegmentRunner {
 public:
  virtual ~LiveSegmentRunner() = default;
  // Called on a session's thread while it holds its engine's decode lock.
  // May throw, which counts as a failed decode. `abort` (may be empty) is
  // polled while the decode runs. `phases` (may be null) receives where the
  // time went.
  virtual std::expected<std::vector<TimedSegment>, std::string> run_segments(std::span<const float> samples,
                                                                           const DecodeAbort& abort,
                                                                           DecodePhases* phases = nullptr) const = 0;
};

}  // namespace tavik::providers_local
