// read_live_names through the dispatcher: the page's answer with its key
// order, the vault's voices naming slots, and null for nothing to show.

#include <gtest/gtest.h>

#include "fake_page.h"
#include "live_names_wiring.h"
#include "tavik/json/json.h"
#include "tavik/live_names/live_voices.h"
#include "tavik/live_names/overlay.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {
namespace {

using live_names::LiveTrack;

// Puts sealed session files into a test profile, sends the command as the page would and compares
// the whole answer as text, so a changed key order or number format fails too. The fixture
// registers the handlers once, over a profile and a vault that the tests go on changing between
// calls. overlay() builds the content of one track's file: a single turn and a single name for the
// same slot, with ordinal 1 and a voice id only where the test gives one.
live_names::Overlay overlay(std::uint32_t slot, double start_s, double end_s, std::optional<std::string> voice) {
  live_names::Overlay o;
  o.diarizer = "nemotron";
  o.model = "nemotron3/fast32";
  o.mode = "streaming";
  o.turns = {{slot, start_s, end_s}};
  o.names = {{slot, 1, std::move(voice)}};
  return o;
}

class ReadLiveNamesThroughTheDispatcher : public ::testing::Test {
 protected:
  // Each task runs at once on the calling thread, so the answer has reached the page when handle()
  // returns; call() reads it without waiting.
  ReadLiveNamesThroughTheDispatcher() : m_dispatcher([](std::function<void()> task) { task(); }) {
    register_live_names_commands(m_dispatcher, foundation::new_app_state(m_profile.path()), m_vault);
  }

  // Unparsable arguments fail the test but are still sent, as a default value. A call must give
  // exactly one answer; with none the result is empty, so front() is never taken from an empty
  // list.
  std::string call(std::string_view args) {
    auto page = std::make_shared<testing::FakePage>();
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    m_dispatcher.handle(Call{"read_live_names", parsed.value_or(json::Value()), "main", page});
    const auto answers = page->answers();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::string() : answers.front();
  }

  sealfile::testing::SealedProfile m_profile;
  std::shared_ptr<vault::VaultState> m_vault = std::make_shared<vault::VaultState>();
  Dispatcher m_dispatcher;
};

TEST_F(ReadLiveNamesThroughTheDispatcher, AnswersTheSlotsOfBothTracksNamedByTheOpenVault) {
  const auto folder = m_profile.sessions() / "tavik-1";
  std::filesystem::create_directories(folder);
  recording::SessionManifest manifest;
  manifest.session_id = "tavik-1";
  // The last test writes no manifest and gets true, so false in the answer shows that this
  // manifest was read.
  manifest.single_local_speaker = false;
  ASSERT_TRUE(sealfile::write_session_file(folder / "manifest.json", recording::encode_manifest(manifest).value()));
  ASSERT_TRUE(live_names::write_live_names_overlay(folder, LiveTrack::System, overlay(1, 0.5, 1.5, "v-1")));
  ASSERT_TRUE(live_names::write_live_names_overlay(folder, LiveTrack::Mic, overlay(0, 2, 3, std::nullopt)));
  vault::DecryptedKeys keys;
  vault::Voiceprint ana;
  ana.id = "v-1";
  ana.display_name = "Ana";
  vault::Sample sample;
  sample.model = std::string(vault::CURRENT_EMBEDDING_MODEL);
  sample.v = "AACAPwAAAAA=";  // the floats 1 and 0
  ana.samples = {sample};
  keys.voiceprints = {ana};
  // The overlay holds only the id v-1; the name Ana comes from these keys when the command runs,
  // which is why clearing them later changes the answer without touching the files.
  m_vault->set_keys(std::move(keys));

  // This slot has no voice, so its part is the same with the vault open or locked.
  const std::string mic = R"("mic":[{"slot":0,"turns":[{"start_s":2.0,"end_s":3.0}],"name":{"ordinal":1}}])";
  EXPECT_EQ(call(R"({"sessionId":"tavik-1"})"), R"({"ok":{"system":[{"slot":1,"turns":[{"start_s":0.5,"end_s":1.5}],)"
                                                R"("name":{"voice_id":"v-1","display_name":"Ana"}}],)" +
                                                    mic + R"(,"single_local_speaker":false,"lines":[]}})");
  // With the vault locked every slot is shown by its ordinal.
  m_vault->clear_keys();
  EXPECT_EQ(call(R"({"sessionId":"tavik-1"})"),
            R"({"ok":{"system":[{"slot":1,"turns":[{"start_s":0.5,"end_s":1.5}],"name":{"ordinal":1}}],)" + mic +
                R"(,"single_local_speaker":false,"lines":[]}})");
}

TEST_F(ReadLiveNamesThroughTheDispatcher, NothingToShowIsNullAndABadArgumentIsRejected) {
  EXPECT_EQ(call(R"({"sessionId":"tavik-2"})"), R"({"ok":null})");
  // An id that points out of the sessions folder is answered like an unknown session, not with an
  // error.
  EXPECT_EQ(call(R"({"sessionId":"../x"})"), R"({"ok":null})");
  EXPECT_EQ(
      call(R"({"sessionId":7})"),
      R"({"err":"invalid args `sessionId` for command `read_live_names`: invalid type: integer `7`, expected a string"})");
}

// An overlay whose names another writer kept in the array form without a
// voice (["slot","ordinal"]) still names its slots.
TEST_F(ReadLiveNamesThroughTheDispatcher, ReadsNamesAndTurnsWrittenInTheirArrayForm) {
  const auto folder = m_profile.sessions() / "tavik-2";
  std::filesystem::create_directories(folder);
  // Here [3,1,2.5] is slot 3 from 1.0 to 2.5 seconds, and [3,2] gives slot 3 the ordinal 2.
  ASSERT_TRUE(sealfile::write_session_file(
      folder / "live_speakers.system.json",
      std::string_view(R"({"diarizer":"nemotron","model":"m","mode":"streaming","audio_seconds":9,"origin_s":0,)"
                       R"("updates":1,"speakers":1,"turns":[[3,1,2.5]],"first_turns":[],"names":[[3,2]]})")));
  // One track is enough for an answer; the other, without a file, is an empty list.
  EXPECT_EQ(call(R"({"sessionId":"tavik-2"})"),
            R"({"ok":{"system":[{"slot":3,"turns":[{"start_s":1.0,"end_s":2.5}],"name":{"ordinal":2}}],)"
            R"("mic":[],"single_local_speaker":true,"lines":[]}})");
}

}  // namespace
}  // namespace tavik::shell
