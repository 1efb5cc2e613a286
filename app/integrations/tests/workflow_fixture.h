#pragma once
// A temporary profile with an open vault (cheap key derivation), plain
// session folders written from manifests, and webhook integrations stored
// straight into the vault content, for the workflow and webhook tests.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "calendar_fixture.h"
#include "tavik/foundation/app_state.h"
#include "tavik/integrations/webhooks/webhook_client.h"
#include "tavik/json/json.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::integrations::test {

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class WorkflowFixture : public CalendarFixture {
 protected:
  WorkflowFixture() {
    m_webhook.timeout = std::chrono::milliseconds(3000);
    m_webhook.retry_pause = std::chrono::milliseconds(20);
  }

  std::filesystem::path session_folder(const std::string& id) { return profile() / "sessions" / id; }

  // A session folder holding only a plain manifest.json.
  std::filesystem::path write_session(const recording::SessionManifest& manifest) {
    const auto folder = session_folder(manifest.session_id);
    std::filesystem::create_directories(folder);
    write_text(folder / "manifest.json", json::write(manifest).value());
    return folder;
  }

  recording::SessionManifest manifest(std::string id, std::optional<std::string> title = "Team meeting") {
    recording::SessionManifest m;
    m.session_id = std::move(id);
    m.created_at_unix_seconds = 1'700'000'000;
    m.title = std::move(title);
    m.meeting_id = "m-1";
    return m;
  }


  // Stores an integration in the open vault content (no save).
  vault::Integration add_integration(std::string id, std::string url, const vault::WebhookAuth& auth = vault::NoAuth{},
                                     bool enabled = true, vault::PayloadSelection payloads = {}) {
    vault::Webhook webhook;
    webhook.url = std::move(url);
    webhook.auth = auth;
    vault::Integration integration;
    integration.id = std::move(id);
    integration.name = "Receiver";
    integration.enabled = enabled;
    integration.kind = std::move(webhook);
    integration.payloads = payloads;
    auto keys = m_vault.lock_keys();
    keys.slot->integrations.push_back(integration);
    return integration;
  }

  std::shared_ptr<foundation::AppState> m_state = foundation::new_app_state(profile());
  WebhookOptions m_webhook;
};

}  // namespace tavik::integrations::test
