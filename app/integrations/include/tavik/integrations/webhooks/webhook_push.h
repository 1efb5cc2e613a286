#pragma once
// Sending one meeting to one webhook integration: the integration looked up
// in the open vault, the body built from the session's manifest and the
// texts the integration selects, the POST, then the integration noted in
// the manifest's sent_integration_ids and, for a push by hand, a line of
// the integration history.
//
// Thread contract: blocking (files and network); a worker thread only.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/integrations/webhooks/webhook_client.h"
#include "tavik/json/value.h"
#include "tavik/vault/integration.h"
#include "tavik/vault/vault_state.h"

namespace tavik::integrations {

struct WebhookPayload {
  json::Value body;                        // keys in byte order when written
  std::vector<std::string> payloads_sent;  // of "summary", "notes", "transcript", in that order
};

// The body of a session folder. Errors: Io (manifest unreadable); Config
// (manifest does not parse as a session manifest).
std::expected<WebhookPayload, foundation::AppError> build_webhook_payload(const std::filesystem::path& folder,
                                                                          const vault::PayloadSelection& selection);

// Pushes the session; with `record_history` a line of the integration
// history is appended once the POST was tried. Errors: those of the
// lookup, SessionNotFound, those of the body and of the POST.
std::expected<void, foundation::AppError> push_session_to_integration(const foundation::AppState& state,
                                                                      vault::VaultState& vault,
                                                                      std::string_view session_id,
                                                                      std::string_view integration_id,
                                                                      bool record_history,
                                                                      const WebhookOptions& options = {});

}  // namespace tavik::integrations
