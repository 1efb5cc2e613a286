/*
 * Reads and edits what a user can change about a session. Attendees, creation date and sent
 * integrations are changed in manifest.json through update_manifest_for_meta; title and tags are
 * changed in the session's meta record under the session meta lock. Each manifest edit first
 * passes read_manifest_for_meta, which refuses manifests that are unreadable or too old. Each meta
 * edit loads the record, keeps a copy, applies the change, normalizes the tag references and
 * writes only when the result differs from the copy.
 */
#include "tavik/library/session_meta_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "tavik/foundation/profile.h"
#include "tavik/json/writer.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/record_changes.h"
#include "tavik/library/session_folders.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/session_meta_file.h"

namespace tavik::library {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

// Used for the error text only; the test in read_manifest_for_meta accepts schema 2 and up.
constexpr std::uint32_t CURRENT_MANIFEST_SCHEMA = 4;
// Midnight UTC on 1 January 2000, the earliest date is_plausible_session_date accepts.
constexpr std::int64_t YEAR_2000_UNIX_SECONDS = 946684800;
// Room for a date slightly ahead of this machine's clock.
constexpr std::int64_t TWO_DAYS_SECONDS = 172800;

// The title member: absent leaves the title, null clears it, a text sets it.
struct TitleChangeCodec {
  using Type = std::optional<std::optional<std::string>>;
  // The outer optional says whether the member was given, the inner one whether it holds a text.
  // On null the outer is engaged and the inner stays empty, which later reads as "clear the
  // title".
  static json::Status read(json::Reader& reader, Type& out) {
    if (TRY(reader.try_null())) {
      out.emplace();
      return {};
    }
    // Both levels are engaged before the string is read straight into the inner one.
    return json::Codec<std::string>::read(reader, out.emplace().emplace());
  }
  // The same three-way reading for a value that is already parsed.
  static json::Status read_value(const json::Value& value, Type& out, json::ValueMode mode) {
    if (value.is_null()) {
      out.emplace();
      return {};
    }
    return json::Codec<std::string>::read_value(value, out.emplace().emplace(), mode);
  }
  // An absent title and a cleared one are both written as null; this codec has no way to write
  // "leave it alone".
  static void write(json::Writer& writer, const Type& value) {
    if (value && *value) {
      writer.string(**value);
    } else {
      writer.null();
    }
  }
};

fs::path folder_of(const foundation::AppState& state, std::string_view session_id) {
  return foundation::session_dir(state.profile_dir(), session_id);
}

// Keeps I/O failures recognizable as such; every other kind of store error becomes a config error.
AppError store_error(const session_store::RecordingError& error) {
  if (error.is(session_store::RecordingError::Kind::Io)) return AppError::io(error.to_string());
  return AppError::config(error.to_string());
}

std::expected<recording::SessionMeta, AppError> meta_for_edit(const fs::path& folder) {
  auto meta = session_store::load_session_meta_for_edit(folder);
  if (!meta) return std::unexpected(AppError::config(fmt::format("write meta.json: {}", meta.error().to_string())));
  return std::move(*meta);
}

std::expected<void, AppError> write_meta_if_changed(const fs::path& folder, const recording::SessionMeta& meta,
                                                    const recording::SessionMeta& before) {
  // An edit that changes nothing leaves the file untouched. The comparison covers the whole
  // record, timestamps included, so the edit helpers must not stamp values that stay the same.
  if (meta == before) return {};
  if (auto written = session_store::write_session_meta(folder, meta); !written) {
    return std::unexpected(AppError::config(fmt::format("write meta.json: {}", written.error().to_string())));
  }
  return {};
}

}  // namespace

const json::Record<SessionMetaUpdate>& json_record(json::Tag<SessionMetaUpdate>) {
  using U = SessionMetaUpdate;
  // The title has a codec of its own so that null arrives as a request to clear it, distinct from
  // a member that was left out.
  static const json::Record<U> record("SessionMetaUpdate",
                                      {
                                          json::field<&U::session_id>("session_id"),
                                          json::field<&U::title>("title").with<TitleChangeCodec>(),
                                          json::field<&U::tag_ids>("tag_ids"),
                                          json::field<&U::attendees>("attendees"),
                                          json::field<&U::created_at_unix_seconds>("created_at_unix_seconds"),
                                      });
  return record;
}

std::expected<recording::SessionManifest, AppError> read_manifest_for_meta(const foundation::AppState& state,
                                                                           std::string_view session_id) {
  const fs::path path = folder_of(state, session_id) / "manifest.json";
  auto text = sealfile::read_session_file_text(path);
  if (!text)
    return std::unexpected(AppError::config(fmt::format("read {}: {}", path.string(), text.error().to_string())));
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest)
    return std::unexpected(AppError::config(fmt::format("parse manifest: {}", manifest.error().to_string())));
  // The gate for every edit that goes through this reader: schema 1 ends here with an error and
  // the manifest stays as it is.
  if (manifest->schema_version < 2) {
    return std::unexpected(
        AppError::config(fmt::format("session {}: manifest schema v{} unsupported (expected v{})", session_id,
                                     manifest->schema_version, CURRENT_MANIFEST_SCHEMA)));
  }
  return std::move(*manifest);
}

std::expected<recording::SessionManifest, AppError> update_manifest_for_meta(
    const foundation::AppState& state, std::string_view session_id,
    const std::function<void(recording::SessionManifest&)>& change) {
  // The manifest read here is dropped; the call is made for its errors, so that change never runs
  // on a session whose manifest is unreadable or has an unsupported schema.
  TRY(read_manifest_for_meta(state, session_id));
  auto written = session_store::update_manifest_at(folder_of(state, session_id), change);
  if (!written) return std::unexpected(store_error(written.error()));
  return std::move(*written);
}

std::expected<void, AppError> write_manifest_for_meta(const foundation::AppState& state, std::string_view session_id,
                                                      const recording::SessionManifest& manifest) {
  // Encoding comes before the write, so a manifest that cannot be encoded never reaches the file.
  const auto encoded = session_store::encode_manifest(manifest);
  if (!encoded) return std::unexpected(store_error(encoded.error()));
  const session_store::SessionFolder session{manifest, folder_of(state, session_id)};
  if (auto written = session_store::write_manifest(session, *encoded); !written) {
    return std::unexpected(store_error(written.error()));
  }
  return {};
}

bool is_plausible_session_date(std::int64_t unix_seconds) {
  // Both ends are inclusive. The upper one moves with the clock: it is the current time plus
  // 172800 seconds.
  return unix_seconds >= YEAR_2000_UNIX_SECONDS && unix_seconds <= session_store::now_unix_seconds() + TWO_DAYS_SECONDS;
}

std::expected<std::string, AppError> session_meta_get(const foundation::AppState& state, std::string_view session_id) {
  const fs::path folder = folder_of(state, session_id);
  // Either key is enough: the general content key or one held for this folder alone. Testing first
  // lets the caller see "locked" instead of a read error.
  if (!sealfile::has_content_key() && !sealfile::session_key_for_folder(folder)) {
    return std::unexpected(AppError::vault_locked());
  }
  const recording::SessionManifest manifest = TRY(read_manifest_for_meta(state, session_id));
  json::Writer writer(json::Style::Compact);
  writer.begin_object();
  writer.key("session_id");
  writer.string(session_id);
  writer.key("title");
  json::write_to(writer, manifest.title);
  writer.key("tag_ids");
  json::write_to(writer, manifest.tag_ids);
  writer.key("attendees");
  json::write_to(writer, manifest.attendees);
  writer.key("has_notes");
  // The two flags report that the files exist, without opening them; an empty notes.md still
  // counts.
  writer.boolean(is_file(folder / "notes.md"));
  writer.key("has_summary");
  writer.boolean(is_file(folder / "summary.json"));
  writer.key("recording_segments");
  writer.u64(manifest.recording_segments.size());
  writer.key("sent_integration_ids");
  json::write_to(writer, manifest.sent_integration_ids);
  writer.key("recording_kind");
  json::write_to(writer, manifest.recording_kind);
  writer.end_object();
  auto text = writer.take_result();
  if (!text) return std::unexpected(AppError::config(text.error().to_string()));
  return std::move(*text);
}

// Tags are switched off, not erased, so the record keeps when each one was removed. Example: with
// a and b on, the list [b, c] at time 100 turns a off at 100, leaves b with its old time and adds
// c, on since 100.
void apply_tag_set(recording::MetaMemberships& memberships, const std::vector<std::string>& tag_ids,
                   std::int64_t at_unix_seconds) {
  // The set drops repeated ids, and an empty list switches every tag off.
  const std::set<std::string> wanted(tag_ids.begin(), tag_ids.end());
  for (auto& [id, membership] : memberships) {
    const bool on = wanted.contains(id);
    // A membership already in the wanted state keeps its timestamp; otherwise repeating the same
    // edit would look like a newer change.
    if (membership.on == on) continue;
    membership.on = on;
    membership.updated_at_unix_seconds = at_unix_seconds;
  }
  for (const std::string& id : wanted) {
    if (!memberships.contains(id)) memberships.emplace(id, recording::MetaMembership{true, at_unix_seconds, {}});
  }
}

// Applies the manifest part first and the meta part second. They are separate writes: if the meta
// part fails, new attendees or a new date are already stored.
std::expected<void, AppError> session_meta_update(const foundation::AppState& state, const SessionMetaUpdate& update) {
  const bool edits_manifest = update.attendees || update.created_at_unix_seconds;
  // Every edit needs a manifest of a schema this version knows.
  TRY(read_manifest_for_meta(state, update.session_id));
  if (update.attendees) {
    // Every attendee is a contact; a contact that cannot be made does not
    // stop the edit.
    for (const auto& attendee : *update.attendees) {
      (void)ensure_contact(state.profile_dir(), attendee.display_name, std::nullopt);
    }
  }
  // A refused date returns before the manifest is touched, so attendees sent in the same request
  // are not stored either.
  if (update.created_at_unix_seconds) {
    if (!is_plausible_session_date(*update.created_at_unix_seconds)) {
      return std::unexpected(
          AppError::config("That date doesn't look right \xE2\x80\x94 pick a date between 2000 and now."));
    }
  }
  if (edits_manifest) {
    // Attendees and date go into one manifest update, so both are stored together or not at all.
    TRY(update_manifest_for_meta(state, update.session_id, [&](recording::SessionManifest& manifest) {
      if (update.attendees) manifest.attendees = *update.attendees;
      if (update.created_at_unix_seconds) manifest.created_at_unix_seconds = *update.created_at_unix_seconds;
    }));
  }
  if (!update.title && !update.tag_ids) return {};

  // One timestamp serves both the title and the tags of this request.
  const std::int64_t now = session_store::now_unix_seconds();
  const TagIndex index = read_tag_index(state.profile_dir());
  const fs::path folder = folder_of(state, update.session_id);
  // Held until the function returns. Loading, changing and writing must stay under one lock, or an
  // edit made in between would be overwritten.
  const session_store::SessionMetaLock lock = session_store::lock_session_meta();
  recording::SessionMeta meta = TRY(meta_for_edit(folder));
  const recording::SessionMeta before = meta;
  // A null title arrives as an empty inner optional and is passed on as an empty string.
  if (update.title) session_store::set_meta_title(meta, update.title->value_or(""), now);
  if (update.tag_ids) apply_tag_set(meta.tag_ids, *update.tag_ids, now);
  // Runs before the comparison, so a change made by the normalizing alone is written too.
  normalize_meta_tag_refs(meta, index);
  return write_meta_if_changed(folder, meta, before);
}

// The general form of a tag edit: change gets the loaded record and the time to stamp, and runs
// with the meta lock held. Unlike session_meta_update, it does not read the manifest first.
std::expected<void, AppError> change_session_tag_sets(
    const foundation::AppState& state, std::string_view session_id,
    const std::function<void(recording::SessionMeta&, std::int64_t)>& change) {
  const std::int64_t now = session_store::now_unix_seconds();
  const TagIndex index = read_tag_index(state.profile_dir());
  const fs::path folder = folder_of(state, session_id);
  const session_store::SessionMetaLock lock = session_store::lock_session_meta();
  recording::SessionMeta meta = TRY(meta_for_edit(folder));
  const recording::SessionMeta before = meta;
  change(meta, now);
  normalize_meta_tag_refs(meta, index);
  return write_meta_if_changed(folder, meta, before);
}

std::expected<void, AppError> assign_session_tags(const foundation::AppState& state, std::string_view session_id,
                                                  const std::vector<std::string>& tag_ids) {
  return change_session_tag_sets(state, session_id, [&](recording::SessionMeta& meta, std::int64_t now) {
    apply_tag_set(meta.tag_ids, tag_ids, now);
  });
}

std::expected<void, AppError> record_sent_integration(const foundation::AppState& state, std::string_view session_id,
                                                      std::string_view integration_id) {
  TRY(update_manifest_for_meta(state, session_id, [&](recording::SessionManifest& manifest) {
    auto& sent = manifest.sent_integration_ids;
    // Sending to the same integration again adds no second entry. The test runs inside the update,
    // on the very manifest that is about to be written.
    if (std::find(sent.begin(), sent.end(), integration_id) == sent.end()) sent.emplace_back(integration_id);
  }));
  return {};
}

}  // namespace tavik::library
