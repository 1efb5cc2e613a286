#pragma once
// What a live speech session tells the live pipeline while a meeting is
// recorded. Segment times are milliseconds on the track's stream timeline
// (0 = the first sample the session received); the live pipeline moves
// them onto its own clock.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tavik/transcript/session_transcript.h"

namespace tavik::providers_local {

struct LiveEvent {
  // Text that may still change; its segment never carries words.
  struct Interim {
    transcript::Segment segment;
    bool operator==(const Interim&) const = default;
  };
  // Settled text with its words; never shown again as interim.
  struct Final {
    transcript::Segment segment;
    bool operator==(const Final&) const = default;
  };
  // The session cannot keep up with real time.
  struct FallingBehind {
    bool operator==(const FallingBehind&) const = default;
  };
  // Decode timings and the backlog of one cycle.
  struct Stat {
    std::vector<std::uint32_t> decode_ms;
    std::uint32_t window_end_ms = 0;
    std::uint32_t hop_ms = 0;
    std::uint32_t backlog_ms = 0;
    bool operator==(const Stat&) const = default;
  };
  // A decode failed; the session goes on.
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };

  std::variant<Interim, Final, FallingBehind, Stat, Error> value;

  bool operator==(const LiveEvent&) const = default;
};

}  // namespace tavik::providers_local
