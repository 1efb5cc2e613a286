/*
 * Converts the decrypted vault record to and from JSON. One field table serves both directions,
 * and list elements that cannot be read are set aside with their positions instead of failing the
 * load. Writing goes through a buffer that is wiped, because the text contains secrets.
 */
#include "tavik/vault/decrypted_keys.h"

#include "tavik/base/log.h"
#include "tavik/vault/content_key_files.h"

namespace tavik::vault {

// Each tolerant list pairs its readable elements with a second member for the unread ones. Code
// that copies or rebuilds a record must carry both, and the extra members too, or the next save
// loses data this version does not understand.
const json::Record<DecryptedKeys>& json_record(json::Tag<DecryptedKeys>) {
  static const json::Record<DecryptedKeys> record(
      "DecryptedKeys", {
                           json::field<&DecryptedKeys::schema_version>("schema_version"),
                           json::field<&DecryptedKeys::providers>("providers"),
                           json::tolerant_list<&DecryptedKeys::integrations, &DecryptedKeys::integrations_unread>(
                               "integrations"),
                           json::tolerant_list<&DecryptedKeys::voiceprints, &DecryptedKeys::voiceprints_unread>(
                               "voiceprints"),
                           json::tolerant_list<&DecryptedKeys::voice_removed, &DecryptedKeys::voice_removed_unread>(
                               "voice_removed", json::TolerantWrite::OmitEmpty),
                           json::tolerant_list<&DecryptedKeys::voice_deleted, &DecryptedKeys::voice_deleted_unread>(
                               "voice_deleted", json::TolerantWrite::OmitEmpty),
                           json::field<&DecryptedKeys::voices_extra>("voices_extra").defaulted().omit_empty(),
                           json::tolerant_list<&DecryptedKeys::calendar_subscriptions,
                                               &DecryptedKeys::calendar_subscriptions_unread>("calendar_subscriptions"),
                           json::field<&DecryptedKeys::mcp_token>("mcp_token"),
                           json::extra<&DecryptedKeys::extra>(),
                       });
  return record;
}

// The writer collects errors instead of stopping, so its error is looked at once, after the plain
// text has been wiped; an earlier return would leave secrets in freed memory.
json::Result<crypto::SecretBytes> serialize_decrypted_keys(const DecryptedKeys& keys) {
  json::Writer writer(json::Style::Compact);
  json::write_to(writer, keys);
  // The text holds API keys and tokens: copy it into a wiped buffer and
  // clear the plain string whether or not the write succeeded.
  std::string text = writer.take_text();
  crypto::SecretBytes bytes(text.begin(), text.end());
  crypto::secure_zero(text.data(), text.size());
  if (writer.error()) return std::unexpected(*writer.error());
  return bytes;
}

namespace {

// Logs the list name and position but none of the element's content, which may be secret.
// Positions 0 and 3 give two lines.
void warn_unread(std::string_view list, const json::UnreadElements& unread) {
  for (const std::size_t position : unread.positions) {
    TAVIK_LOG_WARN(LIFECYCLE_LOG_TARGET, "vault: {} element {} cannot be read by this version; kept as it is", list,
                   position);
  }
}

}  // namespace

// Fails only when the record as a whole cannot be read. Unreadable elements in the five lists lead
// to warnings and a successful result.
json::Result<DecryptedKeys> parse_decrypted_keys(std::string_view plaintext) {
  DecryptedKeys keys = TRY(json::read<DecryptedKeys>(plaintext));
  warn_unread("integrations", keys.integrations_unread);
  warn_unread("calendar_subscriptions", keys.calendar_subscriptions_unread);
  warn_unread("voiceprints", keys.voiceprints_unread);
  warn_unread("voice_deleted", keys.voice_deleted_unread);
  warn_unread("voice_removed", keys.voice_removed_unread);
  return keys;
}

}  // namespace tavik::vault
