/*
 * Converts the voice data held in the decrypted vault keys into a voices file, writes such a file
 * as compact JSON in canonical order, and reads one back from bytes. The conversion copies, so the
 * vault keys are left unchanged.
 */
#include "tavik/sync/merge/voices_record.h"

#include "tavik/base/try.h"
#include "tavik/json/json.h"
#include "tavik/sync/merge/voices_canonical.h"
#include "tavik/sync/voices_file_reader.h"

namespace tavik::sync {

VoicesFile voices_file_from_vault(const vault::DecryptedKeys& keys) {
  VoicesFile file;
  file.schema_version = 1;
  file.voices.reserve(keys.voiceprints.size());
  for (const vault::Voiceprint& print : keys.voiceprints) {
    file.voices.push_back(Voice{print.id, print.display_name, print.contact_id, print.created_at_unix_seconds,
                                print.updated_at_unix_seconds, print.samples, print.extra});
  }
  file.removed = keys.voice_removed;
  file.deleted = keys.voice_deleted;
  file.extra = keys.voices_extra;
  return file;
}

json::Result<std::string> serialize_voices_file(const VoicesFile& file) {
  // Sorting happens on a copy, so the caller's file keeps its own order.
  VoicesFile canonical = file;
  normalize_voices_file(canonical);
  // The generic value holds every object's members in name order, unknown
  // members sorted in among the known ones.
  const json::Value value = TRY(json::to_value(canonical));
  return json::write(value, json::Style::Compact);
}

// Gives nullopt both for a file equal to a default one and for a failed serialisation, so callers
// cannot tell the two apart.
std::optional<std::string> voices_record_bytes(const vault::DecryptedKeys& keys) {
  const VoicesFile file = voices_file_from_vault(keys);
  if (file == VoicesFile{}) return std::nullopt;
  auto bytes = serialize_voices_file(file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

json::Result<VoicesFile> parse_voices_file(std::string_view bytes) { return read_voices_file(bytes); }

}  // namespace tavik::sync
