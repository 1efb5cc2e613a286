// The MCP server, setup, finalize outcome and voice-model status records,
// and the firewall hint's answer.

#include "tavik/commands/status_records.h"

#include "tavik/commands/app_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tavik/testing/temp_dir.h"

namespace tavik::commands {
namespace {

// Checks the exact JSON of several status records and the folder checks that two of the model
// states come from. Table rows pair the result of a serializer with its expected text; the
// serializers run while the table is built, and one test body checks success and compares. The two
// folder tests walk through states in a temporary folder, so their steps depend on the files,
// folders and links left by the steps before. The firewall answer is checked by itself.
struct StatusCase {
  std::string name;
  // Keeps the whole result instead of its text, so a failed write shows up as a failure in the
  // test body and is not dereferenced while the table is built.
  json::Result<std::string> written;
  std::string text;
};

// Members not set here keep their defaults and appear in the expected text as empty strings, empty
// lists and a zero count.
summarize::SessionSummary edited_summary() {
  summarize::SessionSummary summary;
  summary.session_id = "s1";
  summary.generated_at_unix_seconds = 1704099600;
  summary.produced_by.provider = "user";
  summary.markdown = "# Notes";
  summary.user_edited = true;
  return summary;
}

class StatusRecords : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusRecords, AreWrittenWithEveryMember) {
  // Has to stop the test here, because the next line dereferences the result.
  ASSERT_TRUE(GetParam().written);
  EXPECT_EQ(*GetParam().written, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    StatusRecords, StatusRecords,
    ::testing::Values(
        StatusCase{"McpDisabled", serialize_mcp_status(make_mcp_status(false, false, 32479, "")),
                   R"({"enabled":false,"running":false,"port":32479,"token":"",)"
                   R"("endpoint":"http://127.0.0.1:32479/mcp","claude_command":""})"},
        StatusCase{
            "McpWithToken", serialize_mcp_status(make_mcp_status(true, true, 4000, "tok-123")),
            R"({"enabled":true,"running":true,"port":4000,"token":"tok-123",)"
            R"("endpoint":"http://127.0.0.1:4000/mcp","claude_command":)"
            R"("claude mcp add --transport http tavik http://127.0.0.1:4000/mcp --header \"Authorization: Bearer tok-123\""})"},
        StatusCase{
            "SetupWithoutGraphicsCard",
            serialize_setup_status(SetupStatus{NoAiPlan{}, TranscriptionPlan{"nemotron", false}, "/home/a/Tavik"}),
            R"({"ai":{"kind":"none","reason":"needs a graphics card with 6 GB of memory or more"},)"
            R"("transcription":{"engine":"nemotron","installed":false,)"
            R"("model":"nemotron-speech-streaming-en-0.6b-560ms-int8"},"profile_dir":"/home/a/Tavik"})"},
        StatusCase{"SetupWithBuiltinModel",
                   serialize_setup_status(SetupStatus{BuiltinAiPlan{providers_http::BuiltinCapability::Fast, true},
                                                      TranscriptionPlan{"whisper", true, "ggml-base.en.bin"}, ""}),
                   R"({"ai":{"kind":"builtin","capability":"fast","installed":true},)"
                   R"("transcription":{"engine":"whisper","installed":true,"model":"ggml-base.en.bin"},"profile_dir":""})"},
        StatusCase{"FinalizedWithoutSummary", serialize_finalize_outcome(FinalizeCompleted{}),
                   R"({"status":"completed","summary":null})"},
        StatusCase{"FinalizedWithSummary", serialize_finalize_outcome(FinalizeCompleted{edited_summary()}),
                   R"({"status":"completed","summary":{"v":2,"session_id":"s1","generated_at_unix_seconds":1704099600,)"
                   R"("produced_by":{"device":"","provider":"user","model":""},"tldr":"","action_items":[],)"
                   R"("decisions":[],"open_questions":[],"key_topics":[],"chapters":[],"markdown":"# Notes",)"
                   R"("user_edited":true,"skipped":[],"turn_count":0}})"},
        StatusCase{"StoppedAtTheLabelGate", serialize_finalize_outcome(FinalizeNeedsLabels{{3, 0, 4294967295u}}),
                   R"({"status":"needs_labels","clusters":[3,0,4294967295]})"},
        StatusCase{
            "VoiceModelsReady",
            serialize_voice_model_status(VoiceModelStatus{VoiceModelState::Ready, "/m/model.onnx", std::nullopt}),
            R"({"state":"ready","path":"/m/model.onnx","error":null})"},
        StatusCase{"VoiceModelReplacedByFolder",
                   serialize_voice_model_status(VoiceModelStatus{VoiceModelState::Missing, "/m/segmentation-3.0.onnx",
                                                                 std::nullopt}),
                   R"({"state":"missing","path":"/m/segmentation-3.0.onnx","error":null})"},
        StatusCase{"VoiceModelUnreadable",
                   serialize_voice_model_status(VoiceModelStatus{VoiceModelState::Unreadable, "/m/model.onnx",
                                                                 "Permission denied"}),
                   R"({"state":"unreadable","path":"/m/model.onnx","error":"Permission denied"})"}),
    [](const auto& info) { return info.param.name; });

TEST(VoiceModelStatusBody, AnswersFromTheModelFolder) {
  const testing::TempDir temp;
  // The stream is a temporary that is closed at the end of the statement, so the content is on
  // disk before the status is asked for.
  std::ofstream(temp / "model.onnx") << "onnx";
  // A folder under the expected file name counts as missing, although the path exists. Since
  // model.onnx is in place, the answer names this second path.
  std::filesystem::create_directory(temp / "segmentation-3.0.onnx");
  // The path is pasted in without escaping, so the expected text is right only for a temporary
  // path that holds no quote or backslash.
  EXPECT_EQ(serialize_voice_model_status(voice_model_status_body(temp.path())),
            R"({"state":"missing","path":")" + (temp / "segmentation-3.0.onnx").string() + R"(","error":null})");

  // The folder must go first, as a file cannot be opened for writing under the name of an existing
  // folder.
  std::filesystem::remove(temp / "segmentation-3.0.onnx");
  std::ofstream(temp / "segmentation-3.0.onnx") << "onnx";
  // When both files are in place, the path is that of model.onnx, not of the file checked last.
  EXPECT_EQ(voice_model_status_body(temp.path()),
            (VoiceModelStatus{VoiceModelState::Ready, (temp / "model.onnx").string(), std::nullopt}));
}

TEST(EmbeddingModelStatusBody, NamesTheFirstFileThatIsNotInPlace) {
  const testing::TempDir temp;
  // Both files are absent here and only model.onnx is named, which shows that it is checked first.
  EXPECT_EQ(embedding_model_status_body(temp.path()),
            (VoiceModelStatus{VoiceModelState::Missing, (temp / "model.onnx").string(), std::nullopt}));
  std::ofstream(temp / "model.onnx") << "onnx";
  std::filesystem::create_directory(temp / "tokenizer.json");
  EXPECT_EQ(embedding_model_status_body(temp.path()),
            (VoiceModelStatus{VoiceModelState::Missing, (temp / "tokenizer.json").string(), std::nullopt}));
  // Frees the name, as a link cannot be created where an entry already exists.
  std::filesystem::remove(temp / "tokenizer.json");
  // A link that leads back to itself cannot be looked at: unreadable, with the system's text.
  std::filesystem::create_symlink("tokenizer.json", temp / "tokenizer.json");
  // The expected text is taken from the error code, so it follows the platform's own wording and
  // needs no literal.
  EXPECT_EQ(embedding_model_status_body(temp.path()),
            (VoiceModelStatus{VoiceModelState::Unreadable, (temp / "tokenizer.json").string(),
                              std::make_error_code(std::errc::too_many_symbolic_link_levels).message()}));
  // remove deletes the link itself and does not follow it. With the loop still there, the stream
  // on the next line could not open the file.
  std::filesystem::remove(temp / "tokenizer.json");
  std::ofstream(temp / "tokenizer.json") << "{}";
  EXPECT_EQ(embedding_model_status_body(temp.path()),
            (VoiceModelStatus{VoiceModelState::Ready, (temp / "model.onnx").string(), std::nullopt}));
}

// Both answers are JSON text: no command gives the word null, and a command gives an object with
// one member, in which && stays unescaped.
TEST(LinuxFirewallHint, IsTheCommandToRunOrNull) {
  EXPECT_EQ(linux_firewall_hint_command(std::nullopt), std::string("null"));
  EXPECT_EQ(linux_firewall_hint_command(std::string("sudo ufw allow 7845/tcp && sudo ufw allow 5353/udp")),
            std::string(R"({"command":"sudo ufw allow 7845/tcp && sudo ufw allow 5353/udp"})"));
}

}  // namespace
}  // namespace tavik::commands
