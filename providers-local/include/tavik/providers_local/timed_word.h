#pragma once
// Timed text of the live streaming layer. A `TimedSegment` is one entry of
// a live Whisper run (a single word where the recogniser's token times give
// them, a longer piece of text otherwise), with times relative to the first
// sample decoded; a `TimedWord` is one word. Both carry milliseconds, on the
// window's clock or the stream's, as their users say.

#include <cstdint>
#include <string>

namespace tavik::providers_local {

struct TimedSegment {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const TimedSegment&) const = default;
};

struct TimedWord {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const TimedWord&) const = default;
};

}  // namespace tavik::providers_local
