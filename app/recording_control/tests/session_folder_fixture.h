#pragma once
// A sealed temporary profile with its app state, and session folders as a
// recording start leaves them: the set-up of the tests that work on session
// folders without recording.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tavik/foundation/app_state.h"
#include "tavik/foundation/profile.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::recording_control::fixtures {

class SessionFolders : public ::testing::Test {
 protected:
  // A session folder as a start leaves it: a manifest with one open segment.
  std::filesystem::path recorded_session(const std::string& id) {
    recording::SessionManifest manifest;
    manifest.session_id = id;
    manifest.created_at_unix_seconds = 1'700'000'000;
    (void)session_store::begin_recording_segment(manifest, 1'700'000'000);
    auto created = session_store::create_session_dir(m_profile.sessions() / id, manifest);
    EXPECT_TRUE(created) << created.error().to_string();
    return m_profile.sessions() / id;
  }

  sealfile::testing::SealedProfile m_profile;
  std::shared_ptr<foundation::AppState> m_state = foundation::new_app_state(m_profile.path());
};

}  // namespace tavik::recording_control::fixtures
