#pragma once
// A finished meeting's chapters: the transcript divided into titled topics
// with their start times, stored as chapters.json and copied into the
// chapter list of summary.json so both agree.
//
// The pipelines (finalize, its repair, the phone import) call
// extract_session_chapters_body and treat a skipped outcome as no error;
// the page's command holds an AI job of kind "chapters" while it runs.
//
// Thread contract: blocking file and network I/O; worker threads only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/assistants/provider_resolution.h"
#include "tavik/json/value.h"
#include "tavik/summarize/chapters.h"

namespace tavik::assistants {

struct ChaptersRequest {
  std::string session_id;
  std::optional<ProviderKind> provider;  // none: this machine's choice
  std::optional<std::string> model;      // the name recorded in chapters.json
};

// The command argument: an object {session_id, provider, model} or the
// array of those three; the text says what did not read.
std::expected<ChaptersRequest, std::string> read_chapters_request(const json::Value& value);

// The reason of an extraction whose every chapter started at a time stamp
// the transcript does not hold (a model that invents stamps): no chapter is
// stored, the meeting keeps the chapters it had, and the note of
// chapters_skip.h says that the step ran.
inline constexpr std::string_view NO_CHAPTER_AT_A_STAMP = "no chapter starts at a time stamp of the transcript";

struct ChaptersOutcome {
  std::vector<summarize::Chapter> chapters;
  bool skipped = false;
  std::optional<std::string> reason;
};

AppResult<ChaptersOutcome> extract_session_chapters_body(const AiEnv& env, const ChaptersRequest& request);

// None when chapters.json is missing or unreadable.
AppResult<std::optional<summarize::SessionChapters>> read_chapters_file(const std::filesystem::path& profile,
                                                                       std::string_view session_id);

// Replaces the chapter list inside summary.json when it exists. An absent
// summary.json is no error; one that cannot be read for any other reason
// (a locked vault, an I/O error) is reported, never silently skipped.
AppResult<void> store_chapters_in_summary(const std::filesystem::path& folder,
                                          const std::vector<summarize::Chapter>& chapters);

// {"chapters":[...],"skipped":bool,"reason":text|null}
std::string serialize_chapters_outcome(const ChaptersOutcome& outcome);
// The five keys of chapters.json, compact, or "null".
std::string serialize_chapters_view_document(const std::optional<summarize::SessionChapters>& chapters);

// What the page is shown of a session's chapters: chapters.json as above;
// without it, when an extraction found nothing to keep,
// {"chapters":[],"skipped":{"reason":text,"at_unix_seconds":when}}; else
// "null". Errors as read_chapters_file's.
AppResult<std::string> load_chapters_view(const std::filesystem::path& profile, std::string_view session_id);

}  // namespace tavik::assistants
