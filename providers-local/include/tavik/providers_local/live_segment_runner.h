#pragma once
// What one live decode runs: window audio in (mono 16 kHz, ±1.0), timed
// words or text pieces out, times from the first sample. WhisperModel is the
// real one; tests script their own.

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

class LiveSegmentRunner {
 public:
  virtual ~LiveSegmentRunner() = default;
  // Called on a session's thread while it holds its engine's decode lock.
  // May throw, which counts as a failed decode. `abort` (may be empty) is
  // polled while the decode runs.
  virtual std::expected<std::vector<TimedSegment>, std::string> run_segments(std::span<const float> samples,
                                                                           const DecodeAbort& abort) const = 0;
};

}  // namespace tavik::providers_local
