#pragma once
// Moving times from a session's wall-clock timeline (pauses and gaps
// between chunks included) onto its audio timeline (chunks laid end to
// end). All times are milliseconds.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/recording/manifest_timeline.h"

namespace tavik::migrations {

// A chunk's start on the wall clock, from the session base.
struct WallOffset {
  std::uint32_t index = 0;
  std::uint64_t offset_ms = 0;
};

// The creation time, unless the earliest chunk start is before it or more
// than 300 s after it: then that start.
std::int64_t session_base(const recording::SessionManifest& manifest);

// Every chunk in manifest order with its wall offset (0 when not positive,
// at most seven days).
std::vector<WallOffset> wall_offsets(const recording::SessionManifest& manifest);

// The audio time of wall time t: the distance from the latest chunk that
// started by t (on a tie the larger index, then the later entry), added to
// that chunk's audio start, cut at the chunk's audio length when it has
// one. t itself when no chunk started by t or the chunk is not on the
// audio timeline.
std::uint64_t wall_to_audio(std::uint64_t t, std::span<const WallOffset> wall,
                            std::span<const recording::ChunkPlacement> audio);

// "HH:MM:SS" of milliseconds (hours not wrapped).
std::string format_hms(std::uint64_t ms);

// Whether the text is three ":"-separated unsigned decimal numbers.
bool is_hms(std::string_view text);

}  // namespace tavik::migrations
