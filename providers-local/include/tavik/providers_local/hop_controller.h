#pragma once
// The pace of live Whisper decodes. Live Whisper decodes its growing window
// again and again; the hop is how much new audio (ms) must arrive before
// the next decode. A short hop gives fresh captions but costs processor
// time; when decoding cannot keep up the hop must grow. The controller
// picks the hop from a ladder of allowed values using the measured decode
// costs of every live Whisper session of one engine (normally the
// microphone and the system track share it), and says when the machine is
// falling behind even at the largest hop.
//
// Times passed in are the calling session's session time in ms; a time
// earlier than a stored one counts as no time passed. Thread-safe: every
// operation holds the controller's lock for its whole duration and calls
// nothing outside.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace tavik::providers_local {

inline constexpr std::array<std::int64_t, 6> DEFAULT_HOP_LADDER_MS = {1000, 1500, 2000, 3000, 4000, 5000};
// A step up takes the next rung whose load (all sessions' recent decode
// cost over the hop) stays at or under this; the lowest rung that holds a
// given cost is the one the controller settles on.
inline constexpr double HOP_STEP_UP_LOAD = 0.9;

class HopController {
 public:
  // Keeps `ladder` when it is non-empty, every value ≥ 1 and strictly
  // increasing; otherwise uses DEFAULT_HOP_LADDER_MS. Starts at rung 0.
  explicit HopController(const std::vector<std::int64_t>& ladder);
  HopController(const HopController&) = delete;
  HopController& operator=(const HopController&) = delete;

  // A new session's slot index.
  std::size_t register_slot();
  // The current hop in ms.
  std::int64_t step() const;
  // The recent decode cost of all live sessions divided by the hop.
  double load(std::uint64_t now_ms) const;
  // The top rung has been overloaded (load ≥ 1.0) for at least 4000 ms.
  bool falling_behind(std::uint64_t now_ms) const;
  // Records one decode's cost (0 for a skipped or failed decode) and moves
  // the hop; returns the hop after any change. A slot that was never
  // registered only skips the cost update.
  std::int64_t report(std::size_t slot, std::uint64_t cost_ms, std::uint64_t now_ms);

  std::vector<std::int64_t> ladder() const;

 private:
  struct Slot {
    double cost_ema = 0.0;
    std::uint64_t last_report_ms = 0;
    bool set = false;
  };

  double recent_cost(std::uint64_t now_ms) const;
  double load_locked(std::uint64_t now_ms) const;

  mutable std::mutex m_mutex;
  std::vector<std::int64_t> m_ladder;
  std::vector<Slot> m_slots;
  std::size_t m_rung = 0;
  std::uint64_t m_last_change_ms = 0;
  std::optional<std::uint64_t> m_underloaded_since;
  std::optional<std::uint64_t> m_overloaded_since;
};

}  // namespace tavik::providers_local
