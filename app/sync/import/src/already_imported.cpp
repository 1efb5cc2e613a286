#include "tavik/sync/import/already_imported.h"

#include <array>
#include <variant>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/import/library_links.h"
#include "tavik/sync/import/phone_session_import.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/inbox/inbox_records.h"
#include "tavik/sync/inbox/library_origin.h"

namespace tavik::sync {
namespace {

struct ContentFile {
  const char* name;
  const char* file;
};

// The files a phone session is made of, but its manifest and audio.
constexpr std::array<ContentFile, 4> CONTENT_FILES{{{"transcript", "transcript.json"},
                                                    {"speakers", "speakers.json"},
                                                    {"notes", "notes.json"},
                                                    {"live_transcript", "live_transcript.jsonl"}}};

bool recorded(const TextMap& marker, const std::string& key, const std::string& value) {
  const auto at = marker.find(key);
  return at != marker.end() && at->second == value;
}

// The audio digest of the chunks the manifest names, as the import makes
// it; none when one of them is not staged.
std::optional<std::string> staged_audio_digest(const StagedSessionView& view, const json::Value& manifest) {
  const std::vector<std::string> names = chunk_audio_paths(manifest);
  if (names.empty()) return std::nullopt;
  std::vector<std::string> digests;
  for (const std::string& name : names) {
    const auto staged = read_staged_file(view, name);
    if (!staged) return std::nullopt;
    digests.push_back(content_digest(*staged));
  }
  return audio_digest(digests);
}

}  // namespace

std::optional<std::string> already_imported_as(const StagedSessionView& view,
                                               const std::filesystem::path& sessions_folder) {
  if (!is_session_id(view.session)) return std::nullopt;
  // A hello asked for this session's files: the import is what it awaits.
  if (read_claim(view.inbox_root, view.device_id, view.session)) return std::nullopt;
  const std::string library_id = nested_map_get(origin_session_map(sessions_folder), view.device_id, view.session);
  const std::filesystem::path folder = sessions_folder / library_id;
  const OriginDevice origin = origin_device_of(folder);
  const auto* device = std::get_if<std::string>(&origin);
  if (device == nullptr || *device != view.device_id || !is_real_folder(folder)) return std::nullopt;
  const std::optional<TextMap> marker = read_imported_marker(view.inbox_root, view.device_id, library_id);
  if (!marker) return std::nullopt;

  DigestMap staged;
  auto manifest = read_phone_input(view, "manifest", "manifest.json", staged);
  if (!manifest || !*manifest) return std::nullopt;
  if (!recorded(*marker, "content.manifest", staged["content.manifest"])) return std::nullopt;
  const auto manifest_value =
      json::parse(std::string_view(reinterpret_cast<const char*>((*manifest)->data()), (*manifest)->size()));
  if (!manifest_value) return std::nullopt;
  const std::optional<std::string> audio = staged_audio_digest(view, *manifest_value);
  if (!audio || !recorded(*marker, "audio", *audio)) return std::nullopt;

  for (const ContentFile& content : CONTENT_FILES) {
    auto opened = read_phone_input(view, content.name, content.file, staged);
    if (!opened) return std::nullopt;
    if (!*opened) continue;
    const std::string key = std::string("content.") + content.name;
    if (!recorded(*marker, key, staged[key])) return std::nullopt;
  }
  return library_id;
}

}  // namespace tavik::sync
