/*
 * Works out the title, the recognition hints and the stored details of a new recording from its
 * start request. The details are written in a fixed order: notes.md, then the manifest, then
 * meta.json under the session meta lock. The first failure ends the sequence and is returned,
 * while files already written stay as they are. Unreadable tag data is no failure: it counts as no
 * tags.
 */
#include "tavik/recording_control/new_recording_details.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "tavik/commands/tags_records.h"
#include "tavik/finalize/transcription_hints.h"
#include "tavik/library/tag_vocabulary.h"
#include "tavik/recording_control/recording_errors.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::recording_control {

namespace {

using foundation::AppError;

// Strips the six ASCII whitespace characters from both ends. A text of nothing else becomes empty,
// which new_recording_title treats like a missing title.
std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

commands::TagsFile load_tags(const std::filesystem::path& profile_dir) {
  auto tags = commands::load_tags_file(profile_dir / "tags.json");
  return tags ? std::move(*tags) : commands::TagsFile{};
}

// Merged and deleted tags as the tag file's tombstones record them.
session_store::IdRewrite tag_rewrite(const commands::TagsFile& tags) {
  // A tombstone with a target maps its id to that target; one without a target marks the id as
  // deleted.
  session_store::IdRewrite rewrite;
  for (const auto& tombstone : tags.deleted) {
    if (tombstone.into) {
      rewrite.merged[tombstone.id] = *tombstone.into;
    } else {
      rewrite.deleted.insert(tombstone.id);
    }
  }
  return rewrite;
}

}  // namespace

// Reads the manifest, applies the change and writes it back, with separate errors for the read and
// the write. A manifest that cannot be read is not replaced by a new one.
std::expected<void, AppError> change_folder_manifest(const std::filesystem::path& folder,
                                                     const session_store::ManifestChange& change) {
  auto session = session_store::read_manifest(folder);
  if (!session) return std::unexpected(manifest_read_error(session.error()));
  if (auto written = session_store::update_manifest(*session, change); !written) {
    return std::unexpected(manifest_write_error(written.error()));
  }
  return {};
}

// The hour has no leading zero, the minute has two digits. 9 and 5 give "9:05"; with hour12, 0 and
// 5 give "12:05 AM", 12 and 5 give "12:05 PM", and 13 and 5 give "1:05 PM".
std::string format_default_title(int hour, int minute, bool hour12) {
  if (!hour12) return fmt::format("{}:{:02}", hour, minute);
  const int h = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {}", h, minute, hour < 12 ? "AM" : "PM");
}

std::string default_recording_title(bool hour12) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's buffer, so concurrent callers do not share the static one of
  // localtime.
  localtime_r(&now, &local);
  return format_default_title(local.tm_hour, local.tm_min, hour12);
}

std::vector<std::string> recognition_hints(const std::filesystem::path& profile_dir, const StartRequest& request) {
  std::vector<std::string> terms;
  // The tag vocabularies are loaded only when the request names tags; attendee names are handed
  // over as hints either way.
  if (!request.tag_ids.empty()) {
    // Tags that cannot be read give no vocabulary; the recording starts.
    if (auto tags = library::load_tag_vocabularies(profile_dir)) terms = finalize::tag_vocab_terms(*tags, request.tag_ids);
  }
  std::vector<std::string> names;
  for (const auto& attendee : request.attendees) names.push_back(attendee.display_name);
  return finalize::build_recognition_hints(std::nullopt, terms, names);
}

std::string new_recording_title(const StartRequest& request, bool hour12) {
  std::string title = request.title ? trimmed(*request.title) : std::string();
  if (title.empty()) title = default_recording_title(hour12);
  return title;
}

std::expected<void, AppError> apply_new_recording_details(foundation::AppState& state,
                                                          const std::filesystem::path& folder,
                                                          const StartRequest& request, const std::string& title,
                                                          bool single_local_speaker) {
  // Notes first, so the manifest names notes.md only once the file exists.
  bool notes_written = false;
  if (request.notes_md && !request.notes_md->empty()) {
    if (auto written = sealfile::write_session_file(folder / "notes.md", *request.notes_md); !written) {
      return std::unexpected(AppError::config(fmt::format("write notes.md: {}", written.error().to_string())));
    }
    notes_written = true;
  }
  // Fields the request leaves out keep the value in the manifest; single_local_speaker is set
  // every time.
  auto manifest = change_folder_manifest(folder, [&](recording::SessionManifest& m) {
    if (request.meeting_id) m.meeting_id = *request.meeting_id;
    if (notes_written) m.notes_md_relative = std::filesystem::path("notes.md");
    if (request.calendar_link) m.calendar = request.calendar_link;
    if (!request.attendees.empty()) m.attendees = request.attendees;
    m.single_local_speaker = single_local_speaker;
  });
  if (!manifest) return manifest;

  const std::int64_t now = session_store::now_unix_seconds();
  const session_store::IdRewrite rewrite = tag_rewrite(load_tags(state.profile_dir()));

  // Held from the load to the write, so that another edit taking the same lock cannot slip in
  // between and be overwritten. The tags file was read before, which keeps that work outside the
  // lock.
  const session_store::SessionMetaLock lock = session_store::lock_session_meta();
  auto meta = session_store::load_session_meta_for_edit(folder);
  if (!meta) return std::unexpected(AppError::config(fmt::format("read meta.json: {}", meta.error().to_string())));
  // The copy lets the end of the function skip the write when nothing has changed.
  const session_store::SessionMeta before = *meta;
  session_store::set_meta_title(*meta, title, now);
  const std::set<std::string> wanted(request.tag_ids.begin(), request.tag_ids.end());
  // Memberships are switched, not removed, and the time moves only on a real switch. With a on and
  // b off in the file and b and c requested, a goes off, b goes on, and the loop below adds c as
  // on.
  for (auto& [id, membership] : meta->tag_ids) {
    const bool on = wanted.contains(id);
    if (membership.on != on) {
      membership.on = on;
      membership.updated_at_unix_seconds = now;
    }
  }
  for (const auto& id : wanted) {
    if (!meta->tag_ids.contains(id)) meta->tag_ids[id] = session_store::MetaMembership{true, now, {}};
  }
  // Comes after the requested tags are in place, so that a requested id that was merged or deleted
  // meanwhile is rewritten as well.
  session_store::rewrite_meta_tag_ids(*meta, rewrite);
  if (*meta != before) {
    if (auto written = session_store::write_session_meta(folder, *meta); !written) {
      return std::unexpected(AppError::config(fmt::format("write meta.json: {}", written.error().to_string())));
    }
  }
  return {};
}

}  // namespace tavik::recording_control
