/*
 * Compares the files staged for a phone session with the record of an earlier import and sorts
 * them into held and not held. Content files are matched by the digest of their opened plaintext;
 * the audio is matched as a whole, and only once the manifest that lists it is held. Companion
 * files follow the file they describe. The stamps taken at the start let staged_files_unchanged
 * tell later whether the judgement still applies.
 */
#include "tavik/sync/import/held_staged_files.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "tavik/json/json.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/import/phone_session_import.h"
#include "tavik/sync/inbox/staged_removal.h"

namespace tavik::sync {
namespace {

struct ContentFile {
  std::string_view name;
  std::string_view file;
};

constexpr std::array<ContentFile, 5> CONTENT_FILES{{{"manifest", "manifest.json"},
                                                    {"transcript", "transcript.json"},
                                                    {"speakers", "speakers.json"},
                                                    {"notes", "notes.json"},
                                                    {"live_transcript", "live_transcript.jsonl"}}};

constexpr std::string_view COMPANION_SUFFIX = ".plaintext";

bool recorded(const TextMap& record, const std::string& key, const std::string& value) {
  const auto at = record.find(key);
  return at != record.end() && at->second == value;
}

// The plaintext of a staged content file when its digest is the record's;
// none when it is not, or does not open.
std::optional<crypto::SecretBytes> held_content(const StagedSessionView& view, const TextMap& record,
                                                const ContentFile& content) {
  // A scratch map: read_phone_input fills it, and only its "content." digest is compared, so a
  // file sealed anew around the same plaintext still matches.
  DigestMap digests;
  auto opened = read_phone_input(view, content.name, content.file, digests);
  if (!opened || !*opened) return std::nullopt;
  const std::string key = "content." + std::string(content.name);
  // A speakers file the import set aside would be set aside again.
  const bool set_aside = content.name == "speakers" && recorded(record, "rejected." + key, digests[key]);
  if (!recorded(record, key, digests[key]) && !set_aside) return std::nullopt;
  return std::move(**opened);
}

// The chunks the held manifest names, when all are staged and together
// have the record's audio digest; none otherwise.
std::vector<std::string> held_audio(const StagedSessionView& view, const TextMap& record,
                                    const crypto::SecretBytes& manifest, const std::set<std::string>& staged) {
  const auto value =
      json::parse(std::string_view(reinterpret_cast<const char*>(manifest.data()), manifest.size()));
  if (!value) return {};
  std::vector<std::string> names = chunk_audio_paths(*value);
  std::vector<std::string> digests;
  for (const std::string& name : names) {
    // One absent or unreadable chunk gives up the whole list: the record has a single digest for
    // all chunks in manifest order, so no chunk can be matched alone.
    if (!staged.contains(name)) return {};
    const auto bytes = read_staged_file(view, name);
    if (!bytes) return {};
    digests.push_back(content_digest(*bytes));
  }
  if (names.empty() || !recorded(record, "audio", audio_digest(digests))) return {};
  return names;
}

}  // namespace

StagedFilesHeld staged_files_held(const StagedSessionView& view, const TextMap& record) {
  StagedFilesHeld out;
  // Stamped before anything is read: a write after the stamp shows under
  // the hold.
  out.stamps = stamp_staged_files(view.inbox_root, view.device_id, view.session);
  std::vector<std::string> listed;
  for (const auto& [name, stamp] : out.stamps) listed.push_back(name);
  const std::set<std::string> staged(listed.begin(), listed.end());
  std::set<std::string> held;
  for (const ContentFile& content : CONTENT_FILES) {
    const std::string file(content.file);
    if (!staged.contains(file)) {
      // Speakers that were set aside are recorded under "rejected.speakers", so their absence is
      // not reported here. An absent manifest shows as manifest_held staying false.
      if (content.name != "manifest" && record.contains(std::string(content.name))) {
        out.not_staged.emplace_back(content.name);
      }
      continue;
    }
    const auto plaintext = held_content(view, record, content);
    if (!plaintext) continue;
    held.insert(file);
    if (content.name != "manifest") continue;
    out.manifest_held = true;
    for (std::string& name : held_audio(view, record, *plaintext, staged)) held.insert(std::move(name));
  }
  for (const std::string& name : listed) {
    if (!name.ends_with(COMPANION_SUFFIX)) continue;
    const std::string described = name.substr(0, name.size() - COMPANION_SUFFIX.size());
    // With notes.json held or not staged, notes.json.plaintext is held; with notes.json staged but
    // different from the record, its companion is not held either.
    if (held.contains(described) || !staged.contains(described)) held.insert(name);
  }
  for (const std::string& name : listed) (held.contains(name) ? out.held : out.not_held).push_back(name);
  return out;
}

bool staged_files_unchanged(const StagedSessionView& view, const StagedFilesHeld& judged) {
  // The whole stamp lists are compared, so a file added or removed since counts as a change too.
  return stamp_staged_files(view.inbox_root, view.device_id, view.session) == judged.stamps;
}

}  // namespace tavik::sync
