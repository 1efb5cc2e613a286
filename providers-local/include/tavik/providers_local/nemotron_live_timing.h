#pragma once
// What a live session of the streaming recogniser tells an observer, for
// the caption-delay benchmark and diagnosis: what completed each Final's
// utterance, and where each decode turn spent its time. Times are on the
// engine's clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavik::providers_local {

// What completed the utterance of a Final.
enum class NemotronFinalOrigin {
  Pause,          // a word came 2000 ms after the last one
  LongUtterance,  // a pause of 250 ms once the utterance spanned 12000 ms
  Idle,           // 2000 ms of decoded audio passed without a word
  DecodeFailure,  // a failed window committed the word being built
  EndOfStream,    // the input ended
};

// One Final a session sent, by the stream times of its segment.
struct NemotronFinalNote {
  NemotronFinalOrigin origin = NemotronFinalOrigin::Idle;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

// Called on the session's thread for every Final it sends.
using NemotronFinalObserver = std::function<void(const NemotronFinalNote&)>;

// One decode turn: from the intake that completed its windows to the
// sending of its captions.
struct NemotronTurnTiming {
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint taken;    // the cycle took the frames that completed the windows
  TimePoint decoded;  // the turn's windows were decoded
  TimePoint sent;     // its Final and Interim events were sent
  std::size_t windows = 0;
  std::int64_t position_ms = 0;  // stream position after the turn
  std::uint64_t backlog_ms = 0;  // audio already queued when the cycle began
};

// Called on the session's thread after every turn that decoded a window.
using NemotronTurnObserver = std::function<void(const NemotronTurnTiming&)>;

}  // namespace tavik::providers_local
