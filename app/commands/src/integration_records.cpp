/*
 * Turns a stored integration into a flat view for JSON output and writes one view or a list of
 * them in compact form. The conversion reduces the webhook's auth variant to an enum and, for
 * header auth, the header's name; nothing else held by the auth value is copied into the view. The
 * tables then supply the JSON keys and the enum's spellings.
 */
#include "tavik/commands/integration_records.h"

#include <type_traits>

namespace tavik::commands {

const json::UnitEnum<AuthKind>& json_enum(json::Tag<AuthKind>) {
  static const json::UnitEnum<AuthKind> names{
      {"none", AuthKind::None}, {"bearer", AuthKind::Bearer}, {"header", AuthKind::Header}};
  return names;
}

const json::Record<IntegrationView>& json_record(json::Tag<IntegrationView>) {
  static const json::Record<IntegrationView> record(
      "IntegrationView", {
                             json::field<&IntegrationView::id>("id"),
                             json::field<&IntegrationView::name>("name"),
                             json::field<&IntegrationView::enabled>("enabled"),
                             json::field<&IntegrationView::kind>("kind"),
                             json::field<&IntegrationView::webhook_url>("webhook_url"),
                             json::field<&IntegrationView::auth_kind>("auth_kind"),
                             json::field<&IntegrationView::auth_header_name>("auth_header_name"),
                             json::field<&IntegrationView::payloads>("payloads"),
                         });
  return record;
}

IntegrationView integration_to_view(const vault::Integration& integration) {
  IntegrationView view;
  view.id = integration.id;
  view.name = integration.name;
  view.enabled = integration.enabled;
  view.kind = "webhook";
  view.payloads = integration.payloads;
  // std::get throws std::bad_variant_access when the integration holds another kind, so a new kind
  // needs its own branch here along with its own kind string.
  const vault::Webhook& webhook = std::get<vault::Webhook>(integration.kind);
  view.webhook_url = webhook.url;
  std::visit(
      [&view](const auto& auth) {
        using Auth = std::decay_t<decltype(auth)>;
        if constexpr (std::is_same_v<Auth, vault::NoAuth>) {
          view.auth_kind = AuthKind::None;
        } else if constexpr (std::is_same_v<Auth, vault::BearerAuth>) {
          view.auth_kind = AuthKind::Bearer;
        } else {
          // This branch takes each auth type not named above and compiles only if that type has a
          // name member. A new auth type with such a member would be shown as header auth unless
          // it gets a branch of its own. For the other two kinds auth_header_name keeps its
          // initial value.
          view.auth_kind = AuthKind::Header;
          view.auth_header_name = auth.name;
        }
      },
      webhook.auth);
  return view;
}

json::Result<std::string> serialize_integration_view(const IntegrationView& view) {
  return json::write(view, json::Style::Compact);
}

json::Result<std::string> serialize_integration_views(const std::vector<IntegrationView>& views) {
  return json::write(views, json::Style::Compact);
}

}  // namespace tavik::commands
