// The type names read errors give for every record the page, the stored
// files and the paired devices send: each record's own reader, given a
// value that is no record, names it ("struct Name", or "struct variant
// Enum::Variant" for a variant with fields), and a command whose argument
// is that record names the same type before its handler runs.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "../../library/src/manifest_view.h"
#include "tavik/assistants/analyses.h"
#include "tavik/assistants/library_qa.h"
#include "tavik/assistants/live_chat.h"
#include "tavik/assistants/session_chapters.h"
#include "tavik/assistants/style_prompts.h"
#include "tavik/commands/settings_patches.h"
#include "tavik/commands/webhook_auth_input.h"
#include "tavik/commands/workflow_records.h"
#include "tavik/finalize/finalize_progress.h"
#include "tavik/finalize/transcript_commands.h"
#include "tavik/foundation/settings_json.h"
#include "tavik/integrations/calendar/calendar_subscriptions.h"
#include "tavik/integrations/webhooks/integration_store.h"
#include "tavik/json/json.h"
#include "tavik/library/audio_import.h"
#include "tavik/library/note_sessions.h"
#include "tavik/library/session_meta_commands.h"
#include "tavik/library/session_search.h"
#include "tavik/library/tag_store.h"
#include "tavik/recording/attendee_records.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/recording/manifest_values.h"
#include "tavik/recording_control/start_request.h"
#include "tavik/shell/command_registry.h"
#include "tavik/shell/shell_listeners.h"
#include "tavik/sync/pairing/pairing_handshake.h"
#include "tavik/sync/sync_records.h"
#include "tavik/vault/integration.h"
#include "tavik/vault/provider_config.h"
#include "voiceprint_bodies.h"
#include "voiceprint_enrolment.h"

namespace tavik::shell {
namespace {

// A number is valid JSON but no record, so a reader fails on the type before it looks at a field.
// The expected messages quote this 5, and the manifest row and the command arguments below write
// it out again, so change them together.
const json::Value& not_a_record() {
  static const json::Value five = json::parse("5").value();
  return five;
}

// The error text of reading the value as T through its record, or a note
// that it was read.
template <class T>
std::string error_of() {
  // A reader that accepts the 5 yields a note that matches no expected message. The test then
  // fails with a readable text rather than by asking a successful result for its error.
  auto read = json::from_value<T>(not_a_record());
  return read ? std::string("(read as a record)") : read.error().to_string();
}

// The same for a reader that answers its own error type.
template <class Reader>
std::string error_through(Reader reader) {
  auto read = reader(not_a_record());
  if (read) return "(read as a record)";
  // The choice has to be made at compile time: std::string has no to_string(), so with a plain if
  // the other branch would not compile for readers whose error is a string. The decay removes the
  // reference and const that error() may return.
  if constexpr (std::is_same_v<std::decay_t<decltype(read.error())>, std::string>) {
    return read.error();
  } else {
    return read.error().to_string();
  }
}

// One row ties a reader to the type name its error must give and to the commands that take the
// record. The last two members have defaults, so a row for a nested or stored record can stop
// after its reader.
struct NameCase {
  std::string expected;  // after "expected ": "struct N" or "struct variant E::V"
  // Holds either a plain error_of<T> or a lambda around error_through, so that readers with
  // different error types fit in one table.
  std::function<std::string()> read;
  // The commands whose argument is this record ("command/key"); none for a
  // record read from files, devices or inside another record.
  std::vector<std::string> commands = {};
  // What a reader of JSON text adds: where in the text.
  std::string where = {};
};

// The names are those the messages use, which need not be the C++ names: ClusterSampleSpan reports
// ClusterSampleSpans, and LibraryChange reports P. A name may appear twice when two readers share
// it, as StartRequest does for two namespaces and SessionManifest for a value and for text. The
// text reader ignores the value it is handed, parses its own "5" and adds the position.
std::vector<NameCase> every_record() {
  return {
      // Command arguments.
      {"struct CreateNoteRequest", error_of<library::CreateNoteRequest>, {"create_note_session/req"}},
      {"struct SessionMetaUpdate", error_of<library::SessionMetaUpdate>, {"session_meta_update/req"}},
      {"struct SearchRequest", error_of<library::SearchRequest>, {"search_sessions/req"}},
      {"struct CreateTagRequest", error_of<library::CreateTagRequest>, {"create_tag/req"}},
      {"struct UpdateTagRequest", error_of<library::UpdateTagRequest>, {"update_tag/req"}},
      {"struct StartRequest", error_of<recording_control::StartRequest>, {"start_recording/req"}},
      {"struct StartRequest", error_of<sync::StartRequest>},
      {"struct ImportAudioRequest", error_of<library::ImportAudioRequest>, {"import_audio_meeting/req"}},
      {"struct FinalizeRequest",
       error_of<finalize::FinalizeRequest>,
       {"recording_finalize_and_summarize/req", "recording_resume_finalize/req"}},
      {"struct VoiceprintRenameRequest", error_of<VoiceprintRenameRequest>, {"rename_voiceprint/req"}},
      {"struct EnrollFromSpeakerRequest", error_of<EnrollFromSpeakerRequest>, {"enroll_voiceprint_from_speaker/req"}},
      {"struct TranscribeRequest", [] { return error_through(finalize::read_transcribe_request); }, {"transcribe/req"}},
      {"struct PolishRequest", [] { return error_through(finalize::read_polish_request); }, {"polish/req"}},
      {"struct DedupRequest", [] { return error_through(finalize::read_dedup_request); }, {"dedup/req"}},
      {"struct ChaptersRequest",
       [] { return error_through(assistants::read_chapters_request); },
       {"extract_session_chapters/req"}},
      {"struct QaAskRequest", error_of<assistants::QaAskRequest>, {"qa_ask_stream/req"}},
      {"struct LiveChatSendRequest", error_of<assistants::LiveChatSendRequest>, {"live_chat_send_stream/req"}},
      {"struct RunAnalysisRequest", [] { return error_through(assistants::read_run_analysis_request); }, {"run_analysis/req"}},
      {"struct SavePromptRequest", [] { return error_through(assistants::read_save_prompt_request); }, {"save_prompt/req"}},
      {"struct ProviderConfig", error_of<vault::ProviderConfig>, {"set_provider/config"}},
      {"struct AddSubscriptionRequest", error_of<integrations::AddSubscriptionRequest>, {"add_calendar_subscription/req"}},
      {"struct UpdateSubscriptionRequest",
       error_of<integrations::UpdateSubscriptionRequest>,
       {"update_calendar_subscription/req"}},
      {"struct UpcomingRequest", error_of<integrations::UpcomingRequest>, {"list_upcoming_events/req"}},
      {"struct UpsertIntegration", error_of<integrations::UpsertIntegration>, {"upsert_integration/req"}},
      {"struct Workflow", error_of<commands::Workflow>, {"workflow_upsert/req"}},
      {"struct SettingsPatch", error_of<commands::SettingsPatch>, {"update_settings/patch"}},
      {"struct MachinePatch", error_of<commands::MachinePatch>, {"update_machine_settings/patch"}},
      // Records nested in arguments and settings.
      {"struct AsrSettings", error_of<foundation::AsrSettings>},
      {"struct WhisperTune", error_of<foundation::WhisperTune>},
      {"struct MeetingPrompt", error_of<foundation::MeetingPrompt>},
      {"struct PayloadSelection", [] { return error_through(commands::deserialize_payload_selection); }},
      {"struct variant WebhookAuthInput::Bearer", error_of<commands::BearerAuthInput>},
      {"struct variant WebhookAuthInput::Header", error_of<commands::HeaderAuthInput>},
      {"struct variant ActionStep::PushIntegration", error_of<commands::PushIntegrationStep>},
      {"struct variant ActionStep::RunPrompt", error_of<commands::RunPromptStep>},
      {"struct variant ConditionNode::All", error_of<commands::AllCondition>},
      {"struct variant ConditionNode::Any", error_of<commands::AnyCondition>},
      {"struct variant ConditionNode::TitleContains", error_of<commands::TitleContainsCondition>},
      {"struct variant ConditionNode::HasTag", error_of<commands::HasTagCondition>},
      {"struct variant ConditionNode::HasParticipant", error_of<commands::HasParticipantCondition>},
      // Stored files, device requests and payloads read by the shell.
      {"struct SessionManifest", error_of<recording::SessionManifest>},
      {"struct SessionManifest",
       [] { return error_through([](const json::Value&) { return library::parse_manifest_view("5"); }); },
       {},
       " at line 1 column 1"},
      {"struct ChunkManifest", error_of<recording::ChunkManifest>},
      {"struct RecordingSegment", error_of<recording::RecordingSegment>},
      {"struct SpeakerLabel", error_of<recording::SpeakerLabel>},
      {"struct ClusterSide", error_of<recording::ClusterSide>},
      {"struct Attendee", error_of<recording::Attendee>},
      {"struct DiarizeCount", error_of<recording::DiarizeCount>},
      {"struct ClusterSampleSpans", error_of<recording::ClusterSampleSpan>},
      {"struct CalendarLink", error_of<recording::CalendarLink>, {"tag_suggest_prerecord/calendar"}},
      {"struct TombstoneRecord", error_of<sync::TombstoneRecord>},
      {"struct ImportSessionRequest", error_of<library::ImportSessionRequest>},
      {"struct P", error_of<LibraryChange>},
  };
}

// Checks both directions. The first loop takes each row to its reader and its commands; the second
// takes the command table back to the rows, so a new command with a record argument fails until it
// has a row. A failed ASSERT in the first loop ends the test before the second one runs.
TEST(RecordTypeNames, EveryRecordsReadErrorNamesItsTypeAndItsCommandsNameTheSame) {
  // Holds "command/key" texts, the form the rows use, so the second loop can look an argument up
  // by joining the two names again.
  std::set<std::string> covered;
  for (const NameCase& c : every_record()) {
    SCOPED_TRACE(c.expected);
    // For the last row this is "invalid type: integer `5`, expected struct P". The whole text is
    // compared, so a change in the wording of the shared part fails every row.
    EXPECT_EQ(c.read(), "invalid type: integer `5`, expected " + c.expected + c.where);
    for (const std::string& command : c.commands) {
      // "create_tag/req" splits into create_tag and req. An entry needs its slash: without one,
      // both parts would be the whole text, because npos + 1 wraps round to 0.
      const std::string name = command.substr(0, command.find('/'));
      const std::string key = command.substr(command.find('/') + 1);
      // ASSERT, because the entry is dereferenced below; a misspelt or removed command stops here
      // with its name.
      const CommandEntry* entry = find_command(name);
      ASSERT_NE(entry, nullptr) << name;
      // The other arguments a call needs before it reaches the record.
      const std::string others = name == "set_provider" ? R"("provider":"groq",)" : "";
      // For set_provider this builds {"provider":"groq","config":5}, for create_tag {"req":5}.
      // Only the argument check is called, so no handler runs and no application has to be
      // assembled.
      auto checked = check_args(*entry, json::parse("{" + others + R"(")" + key + R"(":5})").value(), nullptr);
      ASSERT_FALSE(checked.has_value()) << name;
      // The key is reported apart from the message. Comparing it shows that the record itself was
      // refused, and not some other argument that is missing from the call.
      EXPECT_EQ(checked.error().key, key) << name;
      // Here the position in `where` is left out, because the argument arrives as a parsed value
      // and not as text.
      EXPECT_EQ(checked.error().detail, "invalid type: integer `5`, expected " + c.expected) << name;
      covered.insert(command);
    }
  }
  // Every record argument of the command table has its row above.
  for (const CommandEntry& command : command_table()) {
    for (const ArgEntry& arg : command.args) {
      // Only these two types hold a record, required or optional. Arguments of other types have no
      // struct name to report and need no row.
      if (arg.type != ArgType::Object && arg.type != ArgType::OptObject) continue;
      EXPECT_TRUE(covered.contains(std::string(command.name) + "/" + std::string(arg.key)))
          << command.name << " takes a record `" << arg.key << "` the table above does not name";
    }
  }
}

}  // namespace
}  // namespace tavik::shell
