/*
 * Maps JSON objects to one of four authentication inputs, told apart by their `type` member. Each
 * alternative has a record with the fields that belong to it, and the tagged table picks the
 * record by the text in `type`. The readers at the end take an already parsed value and pass its
 * error on unchanged.
 */
#include "tavik/commands/webhook_auth_input.h"

namespace tavik::commands {

// There are no fields, so `{"type":"keep"}` is a whole input. "Keep" names the variant; the JSON
// text "keep" comes from the tagged table.
const json::Record<KeepAuthInput>& json_record(json::Tag<KeepAuthInput>) {
  static const json::Record<KeepAuthInput> record = json::Record<KeepAuthInput>::variant("WebhookAuthInput", "Keep", {});
  return record;
}

const json::Record<NoAuthInput>& json_record(json::Tag<NoAuthInput>) {
  static const json::Record<NoAuthInput> record = json::Record<NoAuthInput>::variant("WebhookAuthInput", "None", {});
  return record;
}

const json::Record<HeaderAuthInput>& json_record(json::Tag<HeaderAuthInput>) {
  static const json::Record<HeaderAuthInput> record = json::Record<HeaderAuthInput>::variant(
      "WebhookAuthInput", "Header",
      {json::field<&HeaderAuthInput::name>("name"), json::field<&HeaderAuthInput::value>("value")});
  return record;
}

const json::Record<BearerAuthInput>& json_record(json::Tag<BearerAuthInput>) {
  static const json::Record<BearerAuthInput> record = json::Record<BearerAuthInput>::variant(
      "WebhookAuthInput", "Bearer", {json::field<&BearerAuthInput::token>("token")});
  return record;
}

// The lower-case texts are what callers send, so changing one breaks them. A new alternative needs
// its own record as well as a row here.
const json::TaggedEnum<WebhookAuthInput>& json_tagged(json::Tag<WebhookAuthInput>) {
  static const json::TaggedEnum<WebhookAuthInput> table("WebhookAuthInput", "type",
                                                        {
                                                            json::tagged<KeepAuthInput>("keep"),
                                                            json::tagged<NoAuthInput>("none"),
                                                            json::tagged<HeaderAuthInput>("header"),
                                                            json::tagged<BearerAuthInput>("bearer"),
                                                        });
  return table;
}

json::Result<WebhookAuthInput> deserialize_webhook_auth_input(const json::Value& value) {
  return json::from_value<WebhookAuthInput>(value);
}

json::Result<vault::PayloadSelection> deserialize_payload_selection(const json::Value& value) {
  return json::from_value<vault::PayloadSelection>(value);
}

}  // namespace tavik::commands
