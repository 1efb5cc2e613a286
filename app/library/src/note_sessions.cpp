#include "tavik/library/note_sessions.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "tavik/foundation/profile.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/session_meta_commands.h"
#include "tavik/library/unicode_text.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/summarize/session_summary.h"
#include "tavik/summarize/summary_document_helpers.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

const json::Record<CreateNoteRequest>& json_record(json::Tag<CreateNoteRequest>) {
  using R = CreateNoteRequest;
  static const json::Record<R> record("CreateNoteRequest", {
                                                               json::field<&R::title>("title"),
                                                               json::field<&R::notes_md>("notes_md"),
                                                               json::field<&R::tag_ids>("tag_ids").defaulted(),
                                                           });
  return record;
}

const json::Record<ImportSessionRequest>& json_record(json::Tag<ImportSessionRequest>) {
  using R = ImportSessionRequest;
  static const json::Record<R> record("ImportSessionRequest", {
                                                                  json::field<&R::title>("title").defaulted(),
                                                                  json::field<&R::occurred_at>("occurred_at").defaulted(),
                                                                  json::field<&R::transcript_md>("transcript_md").defaulted(),
                                                                  json::field<&R::summary_md>("summary_md").defaulted(),
                                                                  json::field<&R::notes_md>("notes_md").defaulted(),
                                                                  json::field<&R::tag_ids>("tag_ids").defaulted(),
                                                              });
  return record;
}

json::Result<ImportSessionRequest> read_import_session_request(const json::Value& arguments) {
  if (arguments.is_array() && arguments.as_array().empty()) {
    return std::unexpected(json::Error("invalid length 0, expected struct ImportSessionRequest with 6 elements"));
  }
  return json::from_value<ImportSessionRequest>(arguments);
}

namespace {

constexpr int MAX_FOLDER_NAMES = 1000;
constexpr std::string_view NOTES_FILE_NAME = "notes.md";

// The manifest of a session without audio.
recording::SessionManifest manifest_without_audio(std::string session_id, std::int64_t created, std::int64_t now,
                                                  const std::optional<std::string>& title,
                                                  std::vector<std::string> tag_ids) {
  recording::SessionManifest manifest;
  manifest.session_id = std::move(session_id);
  manifest.created_at_unix_seconds = created;
  manifest.finalized_at_unix_seconds = now;
  manifest.sample_rate = 16000;
  manifest.channels = 1;
  manifest.aec_mode = recording::AecMode::Disabled;
  if (title && !is_blank(*title)) manifest.title = *title;
  manifest.meeting_id = recording::new_meeting_id();
  manifest.tag_ids = std::move(tag_ids);
  manifest.single_local_speaker = true;
  return manifest;
}

// The trimmed text, or none when it is absent or blank.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(trim_white(*text));
}

std::expected<void, AppError> write_file(const fs::path& path, std::string_view bytes) {
  if (auto written = sealfile::write_session_file(path, bytes); !written) {
    return std::unexpected(AppError::io(fmt::format("write {}: {}", path.string(), written.error().to_string())));
  }
  return {};
}

// What an imported summary.md becomes in summary.json: the user's own
// Markdown, produced by "import", with no structured parts.
std::string imported_summary_json(std::string_view session_id, std::string_view markdown, std::int64_t now) {
  const std::uint64_t at = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  return summarize::write_session_summary(summarize::summary_from_edited_markdown(session_id, "import", markdown, at));
}

}  // namespace

std::expected<std::string, AppError> create_unique_session_folder(const foundation::AppState& state,
                                                                  std::string_view prefix, std::int64_t number) {
  const fs::path root = foundation::sessions_path(state.profile_dir());
  if (auto made = syncsafe::syncsafe_create_dir_all(root); !made) {
    return std::unexpected(AppError::io(fmt::format("mkdir sessions: {}", made.error().to_string())));
  }
  const std::string base = fmt::format("{}{}", prefix, number);
  std::optional<std::string> last_failure;
  for (int n = 1; n <= MAX_FOLDER_NAMES; ++n) {
    std::string name = n == 1 ? base : fmt::format("{}-{}", base, n);
    // One level only, and never an existing folder: two creations in the
    // same second each get their own name.
    std::error_code error;
    if (fs::create_directory(root / name, error) && !error) return name;
    if (!error) error = std::make_error_code(std::errc::file_exists);
    if (error == std::errc::file_exists) continue;
    last_failure = fmt::format("{}: {}", (root / name).string(), error.message());
  }
  if (last_failure) return std::unexpected(AppError::io(fmt::format("mkdir session: {}", *last_failure)));
  return std::unexpected(AppError::io(fmt::format("mkdir session: {} and 999 names after it are taken", base)));
}

std::expected<std::string, AppError> create_note_session(const foundation::AppState& state,
                                                         const CreateNoteRequest& request) {
  const std::int64_t now = session_store::now_unix_seconds();
  std::string id = TRY(create_unique_session_folder(state, "tavik-note-", now));
  recording::SessionManifest manifest = manifest_without_audio(id, now, now, request.title, request.tag_ids);
  manifest.notes_md_relative = fs::path(NOTES_FILE_NAME);
  TRY(write_manifest_for_meta(state, id, manifest));
  const fs::path notes = foundation::session_dir(state.profile_dir(), id) / NOTES_FILE_NAME;
  if (auto written = sealfile::write_session_file(notes, request.notes_md); !written) {
    return std::unexpected(AppError::io(fmt::format("write notes.md: {}", written.error().to_string())));
  }
  // The new folder's files came after its creation changed the root's time.
  notify_library_changed();
  return id;
}

std::expected<std::string, AppError> import_session(const foundation::AppState& state,
                                                    const ImportSessionRequest& request) {
  const std::optional<std::string> transcript = given(request.transcript_md);
  const std::optional<std::string> summary = given(request.summary_md);
  const std::optional<std::string> notes = given(request.notes_md);
  if (!transcript && !summary && !notes) {
    return std::unexpected(
        AppError::config("import_session: need at least one of transcript_md / summary_md / notes_md"));
  }
  // The texts come from outside the application: one too large to be a
  // meeting's text is refused before anything is made of it.
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 4> sized = {
      {{"title", &request.title}, {"transcript_md", &transcript}, {"summary_md", &summary}, {"notes_md", &notes}}};
  for (const auto& [name, text] : sized) {
    if (*text && (*text)->size() > MAX_IMPORT_TEXT_BYTES) {
      return std::unexpected(
          AppError::config(fmt::format("import_session: {} is larger than {} bytes", name, MAX_IMPORT_TEXT_BYTES)));
    }
  }

  const std::int64_t now = session_store::now_unix_seconds();
  std::string id = TRY(create_unique_session_folder(state, "tavik-import-", now));
  const fs::path folder = foundation::session_dir(state.profile_dir(), id);
  // The listing shows a folder once its manifest reads, so the manifest
  // goes last; a failed write takes the folder away again.
  const auto write_all = [&]() -> std::expected<void, AppError> {
    if (transcript) TRY(write_file(folder / "transcript.md", *transcript));
    if (notes) TRY(write_file(folder / NOTES_FILE_NAME, *notes));
    if (summary) {
      TRY(write_file(folder / "summary.json", imported_summary_json(id, *summary, now)));
      TRY(write_file(folder / "summary.md", *summary));
    }
    recording::SessionManifest manifest =
        manifest_without_audio(id, request.occurred_at.value_or(now), now, request.title, request.tag_ids);
    if (notes) manifest.notes_md_relative = fs::path(NOTES_FILE_NAME);
    return write_manifest_for_meta(state, id, manifest);
  };
  if (auto written = write_all(); !written) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return std::unexpected(written.error());
  }
  notify_library_changed();
  return id;
}

}  // namespace tavik::library
