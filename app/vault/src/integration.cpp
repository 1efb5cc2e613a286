/*
 * Describes the JSON form of webhook integrations. An Integration holds an IntegrationKind, whose
 * one alternative is a Webhook, which in turn holds a WebhookAuth; the tagged tables pick a record
 * by a text member, and the records name the fields. Tables and records are function-local
 * statics, built on first use and shared by later calls.
 */
#include "tavik/vault/integration.h"

namespace tavik::vault {

// Has no fields, so the "none" tag in the table below is its entire content.
const json::Record<NoAuth>& json_record(json::Tag<NoAuth>) {
  static const json::Record<NoAuth> record = json::Record<NoAuth>::variant("WebhookAuth", "None", {});
  return record;
}

const json::Record<BearerAuth>& json_record(json::Tag<BearerAuth>) {
  static const json::Record<BearerAuth> record =
      json::Record<BearerAuth>::variant("WebhookAuth", "Bearer", {json::field<&BearerAuth::token>("token")});
  return record;
}

const json::Record<HeaderAuth>& json_record(json::Tag<HeaderAuth>) {
  static const json::Record<HeaderAuth> record = json::Record<HeaderAuth>::variant(
      "WebhookAuth", "Header", {json::field<&HeaderAuth::name>("name"), json::field<&HeaderAuth::value>("value")});
  return record;
}

// The "type" member selects the alternative: "bearer" reads a BearerAuth with its token, "header"
// a HeaderAuth with name and value. A new alternative needs both its own record and an entry here.
const json::TaggedEnum<WebhookAuth>& json_tagged(json::Tag<WebhookAuth>) {
  static const json::TaggedEnum<WebhookAuth> table(
      "WebhookAuth", "type",
      {json::tagged<NoAuth>("none"), json::tagged<HeaderAuth>("header"), json::tagged<BearerAuth>("bearer")});
  return table;
}

const json::Record<Webhook>& json_record(json::Tag<Webhook>) {
  static const json::Record<Webhook> record = json::Record<Webhook>::variant(
      "IntegrationKind", "Webhook", {json::field<&Webhook::url>("url"), json::field<&Webhook::auth>("auth")});
  return record;
}

const json::TaggedEnum<IntegrationKind>& json_tagged(json::Tag<IntegrationKind>) {
  static const json::TaggedEnum<IntegrationKind> table("IntegrationKind", "kind", {json::tagged<Webhook>("webhook")});
  return table;
}

// Each of the three may be absent from the file and then takes its default.
const json::Record<PayloadSelection>& json_record(json::Tag<PayloadSelection>) {
  static const json::Record<PayloadSelection> record(
      "PayloadSelection", {
                              json::field<&PayloadSelection::summary>("summary").defaulted(),
                              json::field<&PayloadSelection::notes>("notes").defaulted(),
                              json::field<&PayloadSelection::transcript>("transcript").defaulted(),
                          });
  return record;
}

// The field order is also the position order of the array form, so inserting or moving a field
// changes how such arrays are read. Of the named fields, enabled and payloads are the ones with a
// default.
const json::Record<Integration>& json_record(json::Tag<Integration>) {
  // Unknown members of the object form are kept; the array form
  // [id, name, enabled, kind, payloads] reads too, with nothing to keep.
  static const json::Record<Integration> record =
      json::Record<Integration>("Integration",
                                {
                                    json::field<&Integration::id>("id"),
                                    json::field<&Integration::name>("name"),
                                    json::field<&Integration::enabled>("enabled").defaulted(),
                                    json::field<&Integration::kind>("kind"),
                                    json::field<&Integration::payloads>("payloads").defaulted(),
                                    json::extra<&Integration::extra>(),
                                })
          .array_form_too();
  return record;
}

// Reads a whole list of integrations, despite the singular name.
json::Result<std::vector<Integration>> deserialize_integration(json::Reader& reader) {
  return json::read_from<std::vector<Integration>>(reader);
}

}  // namespace tavik::vault
