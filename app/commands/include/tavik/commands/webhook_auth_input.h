#pragma once
// The authentication of a webhook as the settings page asks for it in
// upsert_integration's request: keep what is stored, none, a custom header
// or a bearer token. It is read from the parsed argument only (the tag must
// be a string there) and turned into the stored authentication by the
// integrations command. The header's value and the token are secrets and
// are held as SecretText from the moment they are read.
//
// All functions are pure and may be called from any thread.

#include <variant>

#include "tavik/json/json.h"
#include "tavik/vault/integration.h"
#include "tavik/vault/secret_text.h"

namespace tavik::commands {

// Leave the stored authentication of the integration being edited as it is.
struct KeepAuthInput {
  bool operator==(const KeepAuthInput&) const = default;
};
struct NoAuthInput {
  bool operator==(const NoAuthInput&) const = default;
};
struct HeaderAuthInput {
  std::string name;
  vault::SecretText value;
  bool operator==(const HeaderAuthInput&) const = default;
};
struct BearerAuthInput {
  vault::SecretText token;
  bool operator==(const BearerAuthInput&) const = default;
};

// Tagged by "type": "keep", "none", "header", "bearer", in that order.
using WebhookAuthInput = std::variant<KeepAuthInput, NoAuthInput, HeaderAuthInput, BearerAuthInput>;

const json::Record<KeepAuthInput>& json_record(json::Tag<KeepAuthInput>);
const json::Record<NoAuthInput>& json_record(json::Tag<NoAuthInput>);
const json::Record<HeaderAuthInput>& json_record(json::Tag<HeaderAuthInput>);
const json::Record<BearerAuthInput>& json_record(json::Tag<BearerAuthInput>);
const json::TaggedEnum<WebhookAuthInput>& json_tagged(json::Tag<WebhookAuthInput>);

// The request's "auth" member. Empty names and tokens read; the command
// refuses them.
json::Result<WebhookAuthInput> deserialize_webhook_auth_input(const json::Value& value);

// The request's "payloads" member: an object of three optional flags or an
// array of up to three; more fail ("expected fewer elements in array").
json::Result<vault::PayloadSelection> deserialize_payload_selection(const json::Value& value);

}  // namespace tavik::commands
