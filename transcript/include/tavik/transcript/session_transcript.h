#pragma once
// The transcript document of a session (transcript.json and
// transcript.dedup.json): who said what, on which track, and when. Times
// of segments and words count milliseconds from the start of their chunk's
// audio file, not from the start of the session.
//
// All functions are pure and may be called from any thread; callers read
// and write the bytes through the session-file access.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::transcript {

// The audio file of a chunk that a track was transcribed from.
enum class TrackKind : std::uint8_t {
  MicAec,  // "mic_aec": the echo-cancelled microphone file
  Mic,     // "mic": the raw microphone file
  System,  // "system": the system-audio loopback file
};

struct Word {
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool operator==(const Word&) const = default;
};

struct Segment {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::string text;
  std::optional<float> confidence;          // written as null when none or not finite
  std::optional<std::uint32_t> speaker_id;  // the speaker cluster, none when unattributed
  std::vector<Word> words;
  std::optional<std::uint32_t> split_group;  // shared by the segments of one split
  bool operator==(const Segment&) const = default;
};

struct TrackTranscript {
  TrackKind track = TrackKind::Mic;
  // The WAV that was transcribed, relative to the session folder. A path
  // read from a document is checked to stay inside the folder.
  std::filesystem::path source_wav_relative;
  std::vector<Segment> segments;
  bool operator==(const TrackTranscript&) const = default;
};

struct ChunkTranscript {
  std::uint32_t chunk_index = 0;  // as the session manifest numbers chunks
  std::vector<TrackTranscript> tracks;
  bool operator==(const ChunkTranscript&) const = default;
};

inline constexpr std::uint32_t SESSION_TRANSCRIPT_SCHEMA_VERSION = 1;

struct SessionTranscript {
  std::uint32_t schema_version = SESSION_TRANSCRIPT_SCHEMA_VERSION;
  std::string session_id;
  std::string provider;  // "live" for a transcript promoted from the live transcript
  std::string model;
  std::int64_t transcribed_at_unix_seconds = 0;
  std::vector<ChunkTranscript> chunks;
  bool provisional = false;
  std::optional<std::int64_t> edited_at_unix_seconds;  // the last rewrite of the text
  bool operator==(const SessionTranscript&) const = default;
};

// The pretty document; fails with "path contains invalid UTF-8 characters"
// when a source path cannot be written as text.
json::Result<std::string> serialize_session_transcript(const SessionTranscript& transcript);
// Reads the whole plaintext of one transcript file.
json::Result<SessionTranscript> parse_session_transcript(std::string_view bytes);

// One chunk in the compact form, as the per-chunk checkpoints store it.
json::Result<std::string> serialize_chunk_transcript(const ChunkTranscript& chunk);
json::Result<ChunkTranscript> parse_chunk_transcript(std::string_view bytes);

// The readers below the document's root, each reading one value at the
// reader's position: the list under "chunks", a chunk's "tracks", a track's
// "segments" and a segment's "words" (each an array, else "invalid type:
// ..., expected a sequence"; the first bad element fails the whole list),
// and one track name.
json::Result<std::vector<ChunkTranscript>> deserialize_chunk_transcript(json::Reader& reader);
json::Result<std::vector<TrackTranscript>> deserialize_track_transcript(json::Reader& reader);
json::Result<TrackKind> deserialize_track_kind(json::Reader& reader);
json::Result<std::vector<Segment>> deserialize_segment(json::Reader& reader);
json::Result<std::vector<Word>> deserialize_word(json::Reader& reader);

const json::UnitEnum<TrackKind>& json_enum(json::Tag<TrackKind>);
const json::Record<Word>& json_record(json::Tag<Word>);
const json::Record<Segment>& json_record(json::Tag<Segment>);
const json::Record<TrackTranscript>& json_record(json::Tag<TrackTranscript>);
const json::Record<ChunkTranscript>& json_record(json::Tag<ChunkTranscript>);
const json::Record<SessionTranscript>& json_record(json::Tag<SessionTranscript>);

}  // namespace tavik::transcript
