#pragma once
// Where the time of one live Whisper decode went, from the moment its hop
// of new audio was in to the moment its captions were sent, for the
// caption-delay benchmark and diagnosis. Times are on the engine's clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "tavik/providers_local/live_segment_runner.h"

namespace tavik::providers_local {

struct LiveDecodeTiming {
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint due;      // the hop's audio was in; the decode was scheduled
  TimePoint locked;   // the engine's decode lock was taken (after the other track's decode)
  TimePoint decoded;  // the Whisper run returned
  TimePoint sent;     // its Final and Interim events were sent
  DecodePhases phases;
  std::int64_t window_ms = 0;      // audio decoded
  std::int64_t hop_ms = 0;         // of which new since the last decode
  std::int64_t committed_ms = 0;   // of which already final before this decode
  std::int64_t window_end_ms = 0;  // stream time of the window's end
  std::size_t finals = 0;          // Final events sent
  bool interim = false;            // an Interim event was sent
};

// Called on the session's thread after every decode that ran.
using LiveDecodeObserver = std::function<void(const LiveDecodeTiming&)>;

// What settled the words of a Final.
enum class LiveFinalOrigin {
  Agreement,    // two consecutive decodes agreed on them
  WindowCap,    // the window outgrew its cap and was cut by force
  EndOfStream,  // the input ended: the last decode and the words still open
};

// One Final a session sent, by the stream times of its segment.
struct LiveFinalNote {
  LiveFinalOrigin origin = LiveFinalOrigin::Agreement;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

// Called on the session's thread for every Final it sends.
using LiveFinalObserver = std::function<void(const LiveFinalNote&)>;

}  // namespace tavik::providers_local
