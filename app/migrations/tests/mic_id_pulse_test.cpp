// The default microphone's stored id becomes its key with the sources the
// private PulseAudio daemon lists.

#include <gtest/gtest.h>

#include "migration_fixture.h"
#include "settings_migrations.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/foundation/settings_store.h"

namespace tavik::migrations {
namespace {

class MicIdToKeyOnPulse : public test::MigrationTest {};

TEST_F(MicIdToKeyOnPulse, TheVirtualMicrophonesIdBecomesItsKey) {
  REQUIRE_PULSE_DAEMON();
  const auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  const std::filesystem::path machine_file = foundation::machine_settings_path(foundation::settings_path(profile()));
  test::write_text(machine_file, R"({"default_mic_source_id":)" + std::to_string(mic->id) + "}");
  const SourceLister live = [] { return audio_engine::list_capture_sources(); };
  ASSERT_TRUE(migrate_mic_id_to_key(*m_app, live));
  const foundation::MachineSettings after = foundation::current_machine_settings(*m_app);
  EXPECT_EQ(after.default_mic_key, mic->key.value);
  EXPECT_EQ(after.default_mic_source_id, std::nullopt);

  // An id no device has (a microphone unplugged since) is dropped.
  test::write_text(machine_file, R"({"default_mic_source_id":12345})");
  EXPECT_TRUE(migrate_mic_id_to_key(*m_app, live));
  EXPECT_EQ(foundation::current_machine_settings(*m_app).default_mic_source_id, std::nullopt);
  EXPECT_EQ(foundation::current_machine_settings(*m_app).default_mic_key, std::nullopt);
}

}  // namespace
}  // namespace tavik::migrations
