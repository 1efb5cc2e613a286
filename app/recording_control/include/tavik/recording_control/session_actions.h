#pragma once
// What may be done to a session in each state (session_state.h): one list
// per state, which the commands of the session page's actions follow
// whoever calls them, so a crashed recording that waits for its recovery
// is finished by the recovery alone, and a finalize that waits at the
// label gate writes the summary and chapters itself.
//
//   if (auto why = session_action_refusal(state, SessionAction::RegenTranscript)) refuse(*why);
//
// Thread contract: any thread; the table is constant.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik/recording_control/session_state.h"

namespace tavik::recording_control {

// What may be done to a session: the session page's actions and the
// finalize roads the page and its notices start.
enum class SessionAction : std::uint8_t {
  EditSummary,       // summary_save_edit: an edited or pasted summary
  GenerateSummary,   // summary_regenerate
  RegenTranscript,   // transcribe, dedup, mark_session_complete
  PolishTranscript,  // polish
  RepairSession,     // repair_session
  SplitSession,      // split_session_at
  TruncateSession,   // truncate_session_after
  SendTo,            // integration_push
  ExportMarkdown,    // session_export_md
  ExportAudio,       // export_session_audio
  ExtractChapters,   // extract_session_chapters
  GroupVoices,       // diarize_session
  Chat,              // live_chat_send_stream
  Finalize,          // recording_finalize_and_summarize
  ResumeFinalize,    // recording_resume_finalize
  RetryFinalize,     // retry_finalize: the recovery, started by hand
  DeleteChat,        // live_chat_delete
  DeleteRecording,   // delete_session
};

inline constexpr SessionAction ALL_SESSION_ACTIONS[] = {
    SessionAction::EditSummary,
    SessionAction::GenerateSummary,
    SessionAction::RegenTranscript,
    SessionAction::PolishTranscript,
    SessionAction::RepairSession,
    SessionAction::SplitSession,
    SessionAction::TruncateSession,
    SessionAction::SendTo,
    SessionAction::ExportMarkdown,
    SessionAction::ExportAudio,
    SessionAction::ExtractChapters,
    SessionAction::GroupVoices,
    SessionAction::Chat,
    SessionAction::Finalize,
    SessionAction::ResumeFinalize,
    SessionAction::RetryFinalize,
    SessionAction::DeleteChat,
    SessionAction::DeleteRecording,
};

// Why the action may not be done to a session in this state (the text the
// command answers), or none when it may. One reason per state:
//   recording          "This meeting is still being recorded."
//   awaiting-recovery  "This recording stopped before Tavik could finish
//                      it. Tavik is checking what was kept; try again once
//                      that is done."
//   finalizing         "This recording is still being processed."
//   label-gate         "Tavik finishes this meeting once its speakers are
//                      named."
//   no-audio           "No audio was recorded for this meeting."
// finished, audio-only and unfinished sessions refuse nothing.
std::optional<std::string_view> session_action_refusal(SessionState state, SessionAction action);

}  // namespace tavik::recording_control
