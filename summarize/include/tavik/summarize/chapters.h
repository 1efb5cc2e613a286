#pragma once
// The chapter list of a session (chapters.json) and the stored result of
// one analysis run (analyses/<stem>.json).
//
// All functions are pure and may be called from any thread; callers read
// and write the bytes through the session-file access.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::summarize {

struct Chapter {
  std::string title;
  // The start on the session timeline, exactly as its producer formatted it.
  std::string start_hms;
  std::optional<std::string> summary;  // written as null when none
  bool operator==(const Chapter&) const = default;
};

// The version the chapter extraction writes.
inline constexpr std::uint32_t SESSION_CHAPTERS_SCHEMA_VERSION = 2;

struct SessionChapters {
  std::uint32_t schema_version = SESSION_CHAPTERS_SCHEMA_VERSION;
  std::string session_id;
  std::string model;
  std::int64_t generated_at_unix_seconds = 0;
  std::vector<Chapter> chapters;
  bool operator==(const SessionChapters&) const = default;
};

struct AnalysisResult {
  std::string prompt_id;    // "adhoc" for an ad-hoc directive
  std::string prompt_name;  // "Ad Hoc" for an ad-hoc directive
  std::string markdown;     // the result text
  std::int64_t generated_at_unix_seconds = 0;
  // The model that wrote it; none in files written before it was kept.
  std::optional<std::string> model = {};
  bool operator==(const AnalysisResult&) const = default;
};

// The pretty documents; they cannot fail on these records.
json::Result<std::string> serialize_session_chapters(const SessionChapters& chapters);
json::Result<SessionChapters> parse_session_chapters(std::string_view bytes);
json::Result<std::string> serialize_analysis_result(const AnalysisResult& result);
json::Result<AnalysisResult> parse_analysis_result(std::string_view bytes);

// Reads one chapter at the reader's position: "struct Chapter (with 3
// elements)", `title` and `start_hms` required (any string, no form
// checked), `summary` none when absent or null, unknown keys skipped.
json::Result<Chapter> deserialize_chapter(json::Reader& reader);

// The member "chapters" of the chapter commands' results, appended to an
// open object: an array of {"title","start_hms","summary"} in list order,
// "summary" written as null when the chapter has none.
void serialize_chapters_view(json::Writer& writer, const std::vector<Chapter>& chapters);

const json::Record<Chapter>& json_record(json::Tag<Chapter>);
const json::Record<SessionChapters>& json_record(json::Tag<SessionChapters>);
const json::Record<AnalysisResult>& json_record(json::Tag<AnalysisResult>);

}  // namespace tavik::summarize
