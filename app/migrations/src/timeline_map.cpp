/*
 * Maps wall-clock times to audio times in steps: session_base picks the zero point, wall_offsets
 * measures each chunk's start from it, and wall_to_audio finds the chunk a time falls in and
 * carries the distance over to that chunk's audio start. The text helpers read and write the clock
 * form of such times.
 */
#include "timeline_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tavik::migrations {

namespace {

constexpr std::int64_t BASE_SLACK_SECONDS = 300;
constexpr std::int64_t WALL_CAP_SECONDS = 604800;

// One leading plus is accepted, so "+05" is a number while "+" and "-5" are not.
bool is_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::int64_t session_base(const recording::SessionManifest& manifest) {
  const std::int64_t created = manifest.created_at_unix_seconds;
  if (manifest.chunks.empty()) return created;
  const auto earliest = std::min_element(manifest.chunks.begin(), manifest.chunks.end(), [](const auto& a, const auto& b) {
                          return a.started_at_unix_seconds < b.started_at_unix_seconds;
                        })->started_at_unix_seconds;
  // With a creation time of 1000, an earliest start of 1200 gives 1000, while 1400 and 900 are
  // returned themselves.
  if (earliest < created || earliest - created > BASE_SLACK_SECONDS) return earliest;
  return created;
}

std::vector<WallOffset> wall_offsets(const recording::SessionManifest& manifest) {
  const std::int64_t base = session_base(manifest);
  std::vector<WallOffset> out;
  out.reserve(manifest.chunks.size());
  for (const auto& chunk : manifest.chunks) {
    // Subtract in unsigned arithmetic: far-apart stamps must not overflow.
    std::int64_t seconds = 0;
    if (chunk.started_at_unix_seconds > base) {
      const auto gap = static_cast<std::uint64_t>(chunk.started_at_unix_seconds) - static_cast<std::uint64_t>(base);
      seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(gap, WALL_CAP_SECONDS));
    }
    out.push_back({chunk.index, static_cast<std::uint64_t>(seconds) * 1000});
  }
  return out;
}

// Say chunk 0 has wall 0, audio 0 and length 60000, and chunk 1 has wall 90000 and audio 60000.
// Then t = 100000 lies 10000 into chunk 1 and gives 70000; t = 80000 falls in the pause and is cut
// to the end of chunk 0, 60000.
std::uint64_t wall_to_audio(std::uint64_t t, std::span<const WallOffset> wall,
                            std::span<const recording::ChunkPlacement> audio) {
  const WallOffset* chosen = nullptr;
  for (const WallOffset& entry : wall) {
    if (entry.offset_ms > t) continue;
    if (chosen == nullptr || entry.offset_ms > chosen->offset_ms ||
        (entry.offset_ms == chosen->offset_ms && entry.index >= chosen->index)) {
      chosen = &entry;
    }
  }
  if (chosen == nullptr) return t;
  const auto placed = std::find_if(audio.begin(), audio.end(), [&](const auto& p) { return p.index == chosen->index; });
  if (placed == audio.end()) return t;
  std::uint64_t d = t - chosen->offset_ms;
  if (placed->length_ms > 0 && placed->length_ms < d) d = placed->length_ms;
  const std::uint64_t start = placed->start_ms;
  // A sum past the 64-bit range stops at the largest value instead of wrapping round to a small
  // time.
  return d > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max() : start + d;
}

std::string format_hms(std::uint64_t ms) {
  return fmt::format("{:02}:{:02}:{:02}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60);
}

bool is_hms(std::string_view text) {
  for (int part = 0; part < 3; ++part) {
    const auto end = text.find(':');
    // The first two parts must be followed by a colon and the third must not, so "1:2" and
    // "1:2:3:4" both fail.
    if ((part < 2) == (end == std::string_view::npos)) return false;
    if (!is_number(text.substr(0, end))) return false;
    if (part < 2) text.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace tavik::migrations
