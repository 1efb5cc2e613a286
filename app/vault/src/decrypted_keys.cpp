#include "tavik/vault/decrypted_keys.h"

namespace tavik::vault {

const json::Record<DecryptedKeys>& json_record(json::Tag<DecryptedKeys>) {
  static const json::Record<DecryptedKeys> record(
      "DecryptedKeys", {
                           json::field<&DecryptedKeys::schema_version>("schema_version"),
                           json::field<&DecryptedKeys::providers>("providers"),
                           json::field<&DecryptedKeys::integrations>("integrations").defaulted(),
                           json::field<&DecryptedKeys::voiceprints>("voiceprints").defaulted(),
                           json::field<&DecryptedKeys::voice_removed>("voice_removed").defaulted().omit_empty(),
                           json::field<&DecryptedKeys::voice_deleted>("voice_deleted").defaulted().omit_empty(),
                           json::field<&DecryptedKeys::voices_extra>("voices_extra").defaulted().omit_empty(),
                           json::field<&DecryptedKeys::calendar_subscriptions>("calendar_subscriptions").defaulted(),
                           json::field<&DecryptedKeys::mcp_token>("mcp_token"),
                           json::extra<&DecryptedKeys::extra>(),
                       });
  return record;
}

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

json::Result<DecryptedKeys> parse_decrypted_keys(std::string_view plaintext) {
  return json::read<DecryptedKeys>(plaintext);
}

}  // namespace tavik::vault
