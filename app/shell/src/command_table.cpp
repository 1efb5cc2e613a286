/*
 * Holds the fixed list of commands the shell knows and turns it into entries that can be listed or
 * looked up by name. The rows are compact text; on first use table() builds the one Table, which
 * runs parse_args over each row and then indexes the entries by name. Nothing changes afterwards,
 * so the span and the pointers handed out stay valid until static destruction and may be read from
 * any thread. The entries' names, keys and record names are views into the row literals, not
 * copies. check_args reads the resulting argument lists to validate calls.
 */
#include "tavik/shell/command_table.h"

#include <string>
#include <unordered_map>

namespace tavik::shell {

namespace {

// One row per command: name, argument keys with their type after a colon
// (no type means a string; a record argument names its record type after
// "=", as its reading errors name it), and whether the command is
// asynchronous.
// Grouped by the subsystem that owns the body.
struct Row {
  // Must be unique across the rows, and equal to the name the handler is registered under.
  std::string_view name;
  // Keys are separated by exactly one space. Their order matters for errors: check_args walks them
  // from left to right and reports the first that fails. An empty text means the command takes no
  // arguments.
  std::string_view args;
  bool is_async;
};

// Named constants keep the last column of the rows readable, where a bare true or false would say
// little.
constexpr bool ASYNC = true;
constexpr bool SYNC = false;

// To add a command, add a row and register a handler under the same name. The argument keys are
// what the handler passes to the CommandArgs accessors, so renaming one here without changing the
// handler makes it look up a key that was never checked.
constexpr Row ROWS[] = {
    // App foundation (15).
    {"accept_consent", "", SYNC},
    {"accept_eula", "", SYNC},
    {"bootstrap_set", "profileDir", SYNC},
    {"bootstrap_status", "", SYNC},
    {"consent_status", "", SYNC},
    {"env_profile_dir", "", SYNC},
    {"eula_status", "", SYNC},
    {"move_profile", "newPath", ASYNC},
    {"onboarding_apply", "", ASYNC},
    {"onboarding_finish", "", SYNC},
    {"onboarding_plan", "", ASYNC},
    {"open_profile_dir", "", SYNC},
    {"pick_directory", "purpose", ASYNC},
    {"probe_profile_dir", "path", SYNC},
    {"switch_profile", "path", SYNC},
    // App shell (14).
    {"build_info", "", SYNC},
    {"check_for_update", "", ASYNC},
    {"list_css_themes", "", SYNC},
    {"machine_settings", "", SYNC},
    {"open_external", "url", SYNC},
    {"open_logs_dir", "", SYNC},
    {"read_css_theme", "name", SYNC},
    {"read_settings", "", SYNC},
    {"resolve_close_prompt", "choice", SYNC},
    {"set_clock_hour12", "hour12:bool", SYNC},
    {"show_main_window", "", SYNC},
    {"show_mini_window", "", SYNC},
    {"update_machine_settings", "patch:object=MachinePatch", SYNC},
    {"update_settings", "patch:object=SettingsPatch", SYNC},
    // Vault and keys (14).
    {"change_vault_passphrase", "oldPassphrase newPassphrase", ASYNC},
    {"content_key_start_new", "", ASYNC},
    {"encryption_status", "", ASYNC},
    {"init_vault_machine_mode", "", ASYNC},
    {"lock_vault", "", ASYNC},
    {"recovery_words_acknowledge", "", SYNC},
    {"recovery_words_restore", "words", ASYNC},
    {"recovery_words_show", "passphrase", ASYNC},
    {"reset_vault", "", ASYNC},
    {"switch_vault_mode", "newPassphrase:optional currentPassphrase:optional", ASYNC},
    {"unlock_vault", "passphrase", ASYNC},
    {"vault_kind", "", SYNC},
    {"vault_status", "", SYNC},
    {"vault_trust", "", SYNC},
    // Recording control (28).
    {"calibrate_speech_level", "sourceId:u32 device", ASYNC},
    {"cancel_recording", "", ASYNC},
    {"default_recording_title", "", SYNC},
    {"finalize_recovery", "sessionId", ASYNC},
    {"finish_recording", "", ASYNC},
    {"import_audio_meeting", "req:object=ImportAudioRequest", ASYNC},
    {"list_audio_sources", "", ASYNC},
    {"mark_session_complete", "sessionId", ASYNC},
    {"pause_recording", "", ASYNC},
    {"pick_import_audio", "", ASYNC},
    {"read_finalize_status", "sessionId", ASYNC},
    {"read_live_names", "sessionId", SYNC},
    {"read_live_transcript", "sessionId", SYNC},
    {"recording_finalize_and_summarize", "req:object=FinalizeRequest", ASYNC},
    {"recording_resume_finalize", "req:object=FinalizeRequest", ASYNC},
    {"recording_snapshot", "", ASYNC},
    {"reduce_transparency", "", SYNC},
    {"repair_session", "sessionId", ASYNC},
    {"resume_recording", "", ASYNC},
    {"retry_finalize", "sessionId", ASYNC},
    {"set_mic_muted", "muted:bool", ASYNC},
    {"speech_level_set_override", "device dbfs:optfloat", ASYNC},
    {"speech_levels_list", "", ASYNC},
    {"start_mic_meter", "requestId sourceId:u32", ASYNC},
    {"start_recording", "req:object=StartRequest", ASYNC},
    {"stop_mic_meter", "requestId", ASYNC},
    {"stop_recording", "", ASYNC},
    {"switch_recording_mic", "sourceId:u32", ASYNC},
    // Session library (25).
    {"create_note_session", "req:object=CreateNoteRequest", SYNC},
    {"create_tag", "req:object=CreateTagRequest", SYNC},
    {"delete_session", "sessionId", ASYNC},
    {"delete_tag", "id force:bool", SYNC},
    {"export_session_audio", "sessionId format defaultFileName", ASYNC},
    {"list_sessions", "", ASYNC},
    {"list_tags", "", SYNC},
    {"read_session", "sessionId", SYNC},
    {"recordings_delete_all", "", ASYNC},
    {"recordings_stats", "", ASYNC},
    {"save_text_file", "title defaultFileName filterName extensions:list contents", ASYNC},
    {"search_sessions", "req:object=SearchRequest", ASYNC},
    {"search_tags", "query", SYNC},
    {"session_assign_tags", "sessionId tagIds:list", SYNC},
    {"session_export_md", "sessionId", ASYNC},
    {"session_has_playback_audio", "sessionId", SYNC},
    {"session_meta_get", "sessionId", SYNC},
    {"session_meta_update", "req:object=SessionMetaUpdate", SYNC},
    {"session_notes_load", "sessionId", SYNC},
    {"session_notes_save", "sessionId markdown", SYNC},
    {"session_playback_release", "url", SYNC},
    {"session_playback_url", "sessionId", ASYNC},
    {"split_session_at", "sessionId cutMs:count", ASYNC},
    {"truncate_session_after", "sessionId cutMs:count", ASYNC},
    {"update_tag", "req:object=UpdateTagRequest", SYNC},
    // Diarization and speakers (16).
    {"add_session_speaker", "sessionId displayName email:optional voiceprintId:optional", SYNC},
    {"delete_voiceprint", "id", SYNC},
    {"detach_speaker_voiceprint", "sessionId clusterId:u32", SYNC},
    {"diarize_attendee_count", "sessionId track:track", ASYNC},
    {"diarize_count", "sessionId", ASYNC},
    {"diarize_session", "sessionId expectedSpeakers:optu32 track:track", ASYNC},
    {"enroll_voiceprint_from_speaker", "req:object=EnrollFromSpeakerRequest", ASYNC},
    {"list_contacts", "", SYNC},
    {"list_session_speakers", "sessionId", SYNC},
    {"list_voiceprints", "", SYNC},
    {"rematch_all_sessions", "", ASYNC},
    {"remove_speaker_cluster", "sessionId clusterId:u32", SYNC},
    {"rename_voiceprint", "req:object=VoiceprintRenameRequest", SYNC},
    {"session_speaker_sample_audio_bytes", "sessionId clusterId:u32", ASYNC},
    {"session_speaker_sample_text", "sessionId clusterId:u32", ASYNC},
    {"set_session_speaker_label", "sessionId clusterId:u32 displayName email:optional", SYNC},
    // Providers and models (14).
    {"builtin_model_delete", "", ASYNC},
    {"builtin_model_status", "", ASYNC},
    {"dedup", "req:object=DedupRequest", ASYNC},
    {"delete_asr_model", "id", SYNC},
    {"download_queue_cancel", "id", ASYNC},
    {"download_queue_enqueue", "kind:modelkind id", ASYNC},
    {"download_queue_retry", "id", SYNC},
    {"download_queue_status", "", SYNC},
    {"list_asr_models", "", SYNC},
    {"polish", "req:object=PolishRequest", ASYNC},
    {"set_active_asr_model", "id", SYNC},
    {"transcribe", "req:object=TranscribeRequest", ASYNC},
    {"voice_model_status", "", ASYNC},
    {"embedding_model_status", "", ASYNC},
    {"live_names_model_status", "", ASYNC},
    // AI assistants (27).
    {"ai_jobs_list", "", SYNC},
    {"analysis_load", "sessionId promptId", ASYNC},
    {"delete_prompt", "id", SYNC},
    {"extract_session_chapters", "req:object=ChaptersRequest", ASYNC},
    {"list_prompts", "", SYNC},
    {"list_provider_models", "provider:providerkind apiKey:optional baseUrl:optional", ASYNC},
    {"list_providers", "", SYNC},
    {"live_chat_delete", "sessionId", SYNC},
    {"live_chat_load", "sessionId", ASYNC},
    {"live_chat_send_stream", "req:object=LiveChatSendRequest onToken:channel", ASYNC},
    {"load_session_chapters", "sessionId", SYNC},
    {"probe_context_length", "provider:providerkind baseUrl:optional model", ASYNC},
    {"qa_ask_stream", "req:object=QaAskRequest onToken:channel", ASYNC},
    {"reset_prompt", "id", SYNC},
    {"run_analysis", "req:object=RunAnalysisRequest", ASYNC},
    {"save_prompt", "req:object=SavePromptRequest", SYNC},
    {"session_apply_tag_suggestions", "sessionId tagIds:list dismissTagIds:list", SYNC},
    {"session_dismiss_tag_suggestions", "sessionId tagIds:list", SYNC},
    {"session_undismiss_tag_suggestions", "sessionId tagIds:list", SYNC},
    {"set_ai_provider", "provider:optproviderkind", ASYNC},
    {"set_default_summary_prompt", "id", SYNC},
    {"set_provider", "provider:providerkind config:object=ProviderConfig", ASYNC},
    {"summary_load", "sessionId", SYNC},
    {"summary_regenerate", "sessionId promptId:optional", ASYNC},
    {"summary_save_edit", "sessionId markdown", SYNC},
    {"tag_suggest_for_session", "sessionId", ASYNC},
    {"tag_suggest_prerecord", "title:optional calendar:optobject=CalendarLink", ASYNC},
    // Pairing and device link (6).
    {"linux_firewall_hint", "", ASYNC},
    {"sync_pairing_begin", "", ASYNC},
    {"sync_pairing_cancel", "", ASYNC},
    {"sync_rename_device", "deviceId name", ASYNC},
    {"sync_status", "", ASYNC},
    {"sync_unpair", "deviceId", ASYNC},
    // MCP server (4).
    {"mcp_apply", "", ASYNC},
    {"mcp_port_available", "port:u16", ASYNC},
    {"mcp_regenerate_token", "", ASYNC},
    {"mcp_status", "", ASYNC},
    // Integrations, workflows and calendar (21).
    {"add_calendar_subscription", "req:object=AddSubscriptionRequest", ASYNC},
    {"delete_calendar_subscription", "id", ASYNC},
    {"delete_integration", "id", ASYNC},
    {"dismiss_calendar_event", "subscriptionId uid", ASYNC},
    {"integration_history", "limit:count skip:count", SYNC},
    {"integration_push", "sessionId integrationId", ASYNC},
    {"list_calendar_subscriptions", "", ASYNC},
    {"list_integrations", "", SYNC},
    {"list_upcoming_events", "req:object=UpcomingRequest", ASYNC},
    {"meeting_detection_support", "", SYNC},
    {"refresh_calendars", "", ASYNC},
    {"reminder_action", "choice", SYNC},
    {"reminder_payload", "", SYNC},
    {"show_reminder_window", "title", SYNC},
    {"update_calendar_subscription", "req:object=UpdateSubscriptionRequest", ASYNC},
    {"upsert_integration", "req:object=UpsertIntegration", ASYNC},
    {"workflow_delete", "id", SYNC},
    {"workflow_history_read", "limit:count skip:count", SYNC},
    {"workflow_queue_state", "", SYNC},
    {"workflow_upsert", "req:object=Workflow", SYNC},
    {"workflows_list", "", SYNC},
};

// Translates the word after the colon into an argument type by a linear scan, which is cheap
// enough as it runs only while the table is built.
ArgType type_of(std::string_view word) {
  struct Name {
    std::string_view word;
    ArgType type;
  };
  // A new argument type needs a word here, a case in check_value and, if it may be left out, an
  // entry in is_optional. The empty word stands for a string, so "id:" would mean the same as
  // "id".
  static constexpr Name NAMES[] = {
      {"", ArgType::String},         {"optional", ArgType::OptString},
      {"bool", ArgType::Bool},       {"list", ArgType::StringList},
      {"u32", ArgType::U32},         {"optu32", ArgType::OptU32},
      {"u16", ArgType::U16},         {"count", ArgType::Count},
      {"optfloat", ArgType::OptFloat}, {"track", ArgType::Track},
      {"providerkind", ArgType::ProviderKind}, {"modelkind", ArgType::ModelKind},
      {"optproviderkind", ArgType::OptProviderKind},
      {"object", ArgType::Object},   {"optobject", ArgType::OptObject},
      {"channel", ArgType::Channel},
  };
  for (const Name& n : NAMES) {
    if (n.word == word) return n.type;
  }
  // The rows above are fixed text; an unknown word is a typo in them.
  __builtin_trap();
}

// Splits a row's argument text into entries. For "sessionId cutMs:count" the first pass cuts at
// the space and yields "sessionId" as a string; the second finds the colon and yields "cutMs" as a
// count. An empty text gives an empty list. The views in the result point into the text, which
// therefore has to outlive them.
std::vector<ArgEntry> parse_args(std::string_view text) {
  std::vector<ArgEntry> args;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    // Without a further space the position is npos, and substr then takes the whole rest as the
    // last word.
    std::string_view word = text.substr(0, space);
    // Skips the one separating space. A second space in a row would leave an empty word, and with
    // it an argument with an empty key.
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos) {
      // No colon means a required string, the commonest kind of argument.
      args.push_back({word, ArgType::String});
      continue;
    }
    std::string_view type = word.substr(colon + 1);
    std::string_view record;
    // The record name is split off before type_of sees the word, which would trap on
    // "object=MachinePatch". For "patch:object=MachinePatch" the key is "patch", the type word
    // "object" and the record "MachinePatch".
    if (const std::size_t equals = type.find('='); equals != std::string_view::npos) {
      record = type.substr(equals + 1);
      type = type.substr(0, equals);
    }
    // The record stays empty for types without "="; check_value uses it only to name the expected
    // struct in an error.
    args.push_back({word.substr(0, colon), type_of(type), record});
  }
  return args;
}

// The entries and the name index over them. The index holds pointers into the vector, so the
// vector must not grow or be reassigned once the index is filled, and a copied Table would point
// into the original.
struct Table {
  std::vector<CommandEntry> commands;
  // Keyed by views of the literal names, so looking up a command builds no string.
  std::unordered_map<std::string_view, const CommandEntry*> by_name;

  Table() {
    // One allocation for all rows, made before any entry exists.
    commands.reserve(std::size(ROWS));
    for (const Row& row : ROWS) commands.push_back({row.name, parse_args(row.args), row.is_async});
    // Runs as a second loop, after the vector is complete, so that each address taken is final.
    // emplace keeps the first entry for a name: a duplicate row would still show up in
    // command_table() but could not be reached through find_command().
    for (const CommandEntry& command : commands) by_name.emplace(command.name, &command);
  }
};

const Table& table() {
  // A function-local static is built on the first call and only once, even if several threads
  // arrive together. A mistyped type word in the rows therefore stops the program at that first
  // call, not at compile time.
  static const Table instance;
  return instance;
}

}  // namespace

// The entries come in row order, which keeps the grouping by subsystem.
std::span<const CommandEntry> command_table() { return table().commands; }

// Returns null for an unknown name, which the caller has to test. The match is exact, so
// "Vault_Status" does not find "vault_status". A pointer that is not null refers to the table's
// own entry and is not to be freed.
const CommandEntry* find_command(std::string_view name) {
  const auto& by_name = table().by_name;
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace tavik::shell
