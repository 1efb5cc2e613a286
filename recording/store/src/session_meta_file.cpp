/*
 * Loads, saves and derives the session meta record and mirrors it into the manifest. The meta file
 * comes first when it can be read and parsed; otherwise a record is derived from the manifest, so
 * older sessions show their title, tags and names as well. Writing goes the other way: the meta
 * file is saved, then its title, active tags and the current run's speaker names are copied into
 * the manifest. Loading and writing do not take the session meta lock, so a caller that edits must
 * hold it from load to write.
 */
#include "tavik/session_store/session_meta_file.h"
#include "file_checks.h"

#include <algorithm>
#include <charconv>

#include "tavik/base/utf8.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/session_store/speakers_file.h"

namespace tavik::session_store {

namespace {

std::filesystem::path meta_path(const std::filesystem::path& folder) { return folder / META_FILE; }

// The view borrows the bytes and is valid only while they live.
std::string_view text_of(const crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The derived record of a folder whose meta.json gives none.
SessionMeta derived_meta(const std::filesystem::path& folder) {
  auto manifest = read_manifest_or_none(folder);
  if (!manifest) return SessionMeta{};
  return meta_from_manifest(*manifest, diarization_run_id(folder));
}

// A membership that is off stays in the meta record with its stamp but is left out here, so the
// manifest lists only what is on.
std::vector<std::string> active_ids(const recording::MetaMemberships& memberships) {
  std::vector<std::string> ids;
  for (const auto& [id, membership] : memberships) {
    if (membership.on) ids.push_back(id);
  }
  return ids;
}

// Merges by cluster id and does not replace the list: manifest entries whose cluster has no label
// stay as they are. A blank name removes the cluster's entry, which is how a cleared name reaches
// the manifest.
void mirror_speakers(recording::SessionManifest& manifest, const std::vector<recording::SpeakerLabel>& labels) {
  auto& map = manifest.speaker_map;
  for (const recording::SpeakerLabel& label : labels) {
    if (base::is_unicode_blank(label.display_name)) {
      std::erase_if(map, [&](const recording::SpeakerLabel& old) { return old.cluster_id == label.cluster_id; });
      continue;
    }
    const auto found = std::find_if(
        map.begin(), map.end(), [&](const recording::SpeakerLabel& old) { return old.cluster_id == label.cluster_id; });
    if (found == map.end()) {
      recording::SpeakerLabel added;
      added.cluster_id = label.cluster_id;
      added.display_name = label.display_name;
      added.contact_id = label.contact_id;
      map.push_back(std::move(added));
      continue;
    }
    // An e-mail came with the contact link; unlinking drops it too.
    if (found->contact_id && !label.contact_id) found->email.reset();
    found->display_name = label.display_name;
    found->contact_id = label.contact_id;
  }
}

}  // namespace

// Cannot report a failure: a file that is missing, unreadable or unparsable leads to the derived
// record. That suits display, while edits use load_session_meta_for_edit.
SessionMeta read_session_meta(const std::filesystem::path& folder) {
  auto bytes = sealfile::read_session_file_bytes(meta_path(folder));
  if (bytes) {
    if (auto meta = recording::deserialize_session_meta(text_of(*bytes))) return std::move(*meta);
  }
  return derived_meta(folder);
}

RecordingResult<SessionMeta> load_session_meta_for_edit(const std::filesystem::path& folder) {
  const std::filesystem::path path = meta_path(folder);
  auto bytes = sealfile::read_session_file_bytes(path);
  if (!bytes) {
    // Only a missing file may be replaced by a derived record here. On another read error,
    // deriving one would let the following write replace content that was never seen.
    if (!bytes.error().is(std::errc::no_such_file_or_directory)) {
      return std::unexpected(RecordingError::io(path, std::move(bytes).error()));
    }
    return derived_meta(folder);
  }
  if (auto meta = recording::deserialize_session_meta(text_of(*bytes))) return std::move(*meta);
  return derived_meta(folder);
}

RecordingResult<std::string> encode_session_meta(const SessionMeta& meta) {
  // The value form orders every object by the bytes of its keys.
  auto value = json::to_value(meta);
  if (!value) return std::unexpected(RecordingError::json(value.error().to_string()));
  json::Writer writer(json::Style::Compact);
  writer.value(*value);
  auto text = writer.take_result();
  if (!text) return std::unexpected(RecordingError::json(text.error().to_string()));
  return std::move(*text);
}

SessionMeta meta_from_manifest(const recording::SessionManifest& manifest, const std::optional<std::string>& run_id) {
  // The manifest has no time per field, so every derived entry gets the same stamp. Created at
  // 1000 and finalized at 1600 gives 1600; while not finalized it is 1000.
  const std::int64_t stamp = manifest.finalized_at_unix_seconds.value_or(manifest.created_at_unix_seconds);
  SessionMeta meta;
  if (manifest.title) meta.title = MetaCell{.value = *manifest.title, .updated_at_unix_seconds = stamp, .extra = {}};
  for (const std::string& id : manifest.tag_ids) {
    meta.tag_ids[id] = MetaMembership{.on = true, .updated_at_unix_seconds = stamp, .extra = {}};
  }
  for (const std::string& id : manifest.dismissed_suggested_tag_ids) {
    meta.dismissed_suggested_tag_ids[id] = MetaMembership{.on = true, .updated_at_unix_seconds = stamp, .extra = {}};
  }
  if (run_id) {
    // Creates the run's map even if the manifest has no speakers, so the run is present in the
    // record whenever a run id was given. Without an id the names are left out, as they would have
    // no run to belong to.
    auto& run = meta.speaker_maps[*run_id];
    for (const recording::SpeakerLabel& label : manifest.speaker_map) {
      run[std::to_string(label.cluster_id)] = MetaSpeaker{.display_name = label.display_name,
                                                          .contact_id = label.contact_id,
                                                          .updated_at_unix_seconds = stamp,
                                                          .extra = {}};
    }
  }
  return meta;
}

// The meta file is written before the manifest because it is the source of the two. If the
// manifest step fails, the edit is already stored and update_session_meta can repeat the
// mirroring.
RecordingResult<void> write_session_meta(const std::filesystem::path& folder, const SessionMeta& meta) {
  const std::string encoded = TRY(encode_session_meta(meta));
  const std::filesystem::path path = meta_path(folder);
  if (auto written = sealfile::write_session_file(path, std::string_view(encoded)); !written) {
    return std::unexpected(RecordingError::io(path, std::move(written).error()));
  }
  return sync_manifest_from_meta(folder, meta);
}

RecordingResult<void> sync_manifest_from_meta(const std::filesystem::path& folder, const SessionMeta& meta) {
  if (!regular_file_exists(folder / MANIFEST_FILE)) return {};
  const std::optional<std::string> run_id = diarization_run_id(folder);
  // Without a run there are no labels, so the manifest's speakers stay unchanged while title and
  // tags are still mirrored.
  const std::vector<recording::SpeakerLabel> labels =
      run_id ? speaker_labels_for_run(meta, *run_id) : std::vector<recording::SpeakerLabel>{};
  TRY(update_manifest_at(folder, [&](recording::SessionManifest& manifest) {
    // Three cases: no title cell leaves the manifest's title alone, a blank one removes it, and
    // any other text replaces it.
    if (meta.title) {
      if (base::is_unicode_blank(meta.title->value)) {
        manifest.title.reset();
      } else {
        manifest.title = meta.title->value;
      }
    }
    // The tag lists are replaced as a whole, unlike the speakers, so a tag the record does not
    // hold as on disappears from the manifest.
    manifest.tag_ids = active_tag_ids(meta);
    manifest.dismissed_suggested_tag_ids = active_dismissed_tag_ids(meta);
    mirror_speakers(manifest, labels);
  }));
  return {};
}

RecordingResult<void> update_session_meta(const std::filesystem::path& folder) {
  const SessionMetaLock lock = lock_session_meta();
  // Without a meta file the record would be derived from the manifest itself, and there would be
  // nothing new to copy back.
  if (!regular_file_exists(meta_path(folder))) return {};
  return sync_manifest_from_meta(folder, read_session_meta(folder));
}

std::vector<std::string> active_tag_ids(const SessionMeta& meta) { return active_ids(meta.tag_ids); }

std::vector<std::string> active_dismissed_tag_ids(const SessionMeta& meta) {
  return active_ids(meta.dismissed_suggested_tag_ids);
}

// Accepts decimal digits with at most one leading plus: "12", "+12" and "012" all give 12. An
// empty key, "+", "-1" and "4294967296", which is one above the uint32 range, give none.
std::optional<std::uint32_t> parse_cluster_key(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

// An unknown run gives an empty list and keys that are not cluster numbers are skipped. Labels
// come in the text order of the keys, so "10" stands before "2".
std::vector<recording::SpeakerLabel> speaker_labels_for_run(const SessionMeta& meta, std::string_view run_id) {
  std::vector<recording::SpeakerLabel> labels;
  const auto run = meta.speaker_maps.find(std::string(run_id));
  if (run == meta.speaker_maps.end()) return labels;
  for (const auto& [key, speaker] : run->second) {
    const auto cluster = parse_cluster_key(key);
    if (!cluster) continue;
    recording::SpeakerLabel label;
    label.cluster_id = *cluster;
    label.display_name = speaker.display_name;
    label.contact_id = speaker.contact_id;
    labels.push_back(std::move(label));
  }
  return labels;
}

}  // namespace tavik::session_store
