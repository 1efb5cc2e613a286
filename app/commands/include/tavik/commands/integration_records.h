#pragma once
// The page's view of one webhook integration. The bearer token and a custom
// header's value stay with the stored integration in the vault: the view
// says only which kind of authentication is stored and, for a custom
// header, the header's name.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/vault/integration.h"

namespace tavik::commands {

// Which authentication an integration sends, in declaration order.
enum class AuthKind : std::uint8_t { None, Bearer, Header };

struct IntegrationView {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string kind = "webhook";
  std::string webhook_url;
  AuthKind auth_kind = AuthKind::None;
  std::optional<std::string> auth_header_name;  // the header's name for AuthKind::Header only
  vault::PayloadSelection payloads;
  bool operator==(const IntegrationView&) const = default;
};

const json::UnitEnum<AuthKind>& json_enum(json::Tag<AuthKind>);
const json::Record<IntegrationView>& json_record(json::Tag<IntegrationView>);

// The view of a stored integration; no credential is copied into it.
IntegrationView integration_to_view(const vault::Integration& integration);

json::Result<std::string> serialize_integration_view(const IntegrationView& view);
// The answer of list_integrations: [] when there is none.
json::Result<std::string> serialize_integration_views(const std::vector<IntegrationView>& views);

}  // namespace tavik::commands
