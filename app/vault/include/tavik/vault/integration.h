#pragma once
// The webhook integrations of the key vault, with the credentials they send.

#include <string>
#include <variant>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/vault/secret_text.h"

namespace tavik::vault {

// No authentication header.
struct NoAuth {
  bool operator==(const NoAuth&) const = default;
};
// "Authorization: Bearer <token>".
struct BearerAuth {
  SecretText token;
  bool operator==(const BearerAuth&) const = default;
};
// One custom header; its value is treated as a credential.
struct HeaderAuth {
  std::string name;
  SecretText value;
  bool operator==(const HeaderAuth&) const = default;
};
// Tagged by its member "type": "none", "header" or "bearer".
using WebhookAuth = std::variant<NoAuth, BearerAuth, HeaderAuth>;

struct Webhook {
  std::string url;  // the endpoint
  WebhookAuth auth;
  bool operator==(const Webhook&) const = default;
};
// Tagged by its member "kind"; "webhook" is the one variant.
using IntegrationKind = std::variant<Webhook>;

// Which parts of a meeting the webhook receives.
struct PayloadSelection {
  bool summary = false;
  bool notes = false;
  bool transcript = false;
  bool operator==(const PayloadSelection&) const = default;
};

struct Integration {
  std::string id;
  std::string name;
  bool enabled = true;
  IntegrationKind kind;
  PayloadSelection payloads;
  // Members a newer version wrote, put back by the next rewrite (object
  // form only; an integration read from the array form has none).
  json::Object extra;
  bool operator==(const Integration&) const = default;
};

const json::Record<NoAuth>& json_record(json::Tag<NoAuth>);
const json::Record<BearerAuth>& json_record(json::Tag<BearerAuth>);
const json::Record<HeaderAuth>& json_record(json::Tag<HeaderAuth>);
const json::TaggedEnum<WebhookAuth>& json_tagged(json::Tag<WebhookAuth>);
const json::Record<Webhook>& json_record(json::Tag<Webhook>);
const json::TaggedEnum<IntegrationKind>& json_tagged(json::Tag<IntegrationKind>);
const json::Record<PayloadSelection>& json_record(json::Tag<PayloadSelection>);
const json::Record<Integration>& json_record(json::Tag<Integration>);

// The vault content's "integrations" at the reader's place: an array of
// integrations, each an object or an array; the first bad one fails it.
json::Result<std::vector<Integration>> deserialize_integration(json::Reader& reader);

}  // namespace tavik::vault
