#pragma once
// One caption line of a session's live transcript file: which track it was
// heard on, its times on the session timeline, its text, whether it is
// final, when it was received, the engine and model that produced it, and
// its words. Written as one compact object per line with the members in
// declaration order; `words` only when there is at least one. The file
// itself (append and tolerant reading) is the live pipeline's
// (tavik/live_pipeline/live_transcript_file.h).
//
// A line is read from its text, and its `track`, `words` and `kind` from
// their parsed values, so their failures read as those of parsed values
// ("invalid type: integer `3`, expected string or map", "invalid length 4,
// expected fewer elements in array").
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::recording {

// The capture track of a line, in declaration order.
enum class LiveTrack : std::uint8_t { Mic, System };
// Final lines are kept; interim lines are replaced by later ones.
enum class LiveLineKind : std::uint8_t { Final, Interim };

// One recognised word; times in milliseconds on the session timeline.
struct LiveWord {
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool operator==(const LiveWord&) const = default;
};

struct LiveTranscriptLine {
  LiveTrack track = LiveTrack::Mic;
  std::uint32_t start_ms = 0;  // session timeline
  std::uint32_t end_ms = 0;
  std::string text;
  bool final = false;
  std::int64_t received_at_unix = 0;  // unix seconds
  std::int64_t received_at_ms = 0;    // unix milliseconds; 0 when absent
  std::string engine;                 // "" when absent
  std::string model;                  // "" when absent
  LiveLineKind kind = LiveLineKind::Final;
  std::vector<LiveWord> words;
  bool operator==(const LiveTranscriptLine&) const = default;
};

const json::UnitEnum<LiveTrack>& json_enum(json::Tag<LiveTrack>);
const json::UnitEnum<LiveLineKind>& json_enum(json::Tag<LiveLineKind>);
const json::Record<LiveWord>& json_record(json::Tag<LiveWord>);
const json::Record<LiveTranscriptLine>& json_record(json::Tag<LiveTranscriptLine>);

// The compact text of one line, without the line feed.
json::Result<std::string> serialize_live_transcript_line(const LiveTranscriptLine& line);

// The readers of a line's members from their parsed values: the track
// ("mic" or "system"; "mic_aec" is no live track), the word list (each word
// an object or an array of at most three elements, its times u32) and the
// line kind ("final" or "interim"). Errors carry no position.
json::Result<LiveTrack> value_read_live_track(const json::Value& value);
json::Result<std::vector<LiveWord>> value_read_word_list(const json::Value& value);
json::Result<LiveLineKind> value_read_live_kind(const json::Value& value);

}  // namespace tavik::recording
