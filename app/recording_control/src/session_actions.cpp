#include "tavik/recording_control/session_actions.h"

#include <algorithm>
#include <span>

#include "tavik/finalize/finalize_launcher.h"

namespace tavik::recording_control {
namespace {

using A = SessionAction;

// What a state allows when it does not allow everything, and the one
// reason it gives for the rest.
struct Limits {
  std::span<const SessionAction> allowed;
  std::string_view reason;
};

// A recording's live chat runs beside it; deleting stops it first.
constexpr SessionAction RECORDING_ALLOWED[] = {A::Chat, A::DeleteChat, A::DeleteRecording};
constexpr Limits RECORDING{RECORDING_ALLOWED, "This meeting is still being recorded."};
// The recovery finishes it, the hand-started one included; nothing else
// may, and nothing that needs its audio, transcript or summary can work yet.
constexpr SessionAction AWAITING_RECOVERY_ALLOWED[] = {A::RetryFinalize, A::DeleteChat, A::DeleteRecording};
constexpr Limits AWAITING_RECOVERY{AWAITING_RECOVERY_ALLOWED,
                                   "This recording stopped before Tavik could finish it. Tavik is checking what was "
                                   "kept; try again once that is done."};
// A second launch of the finalize answers for itself that one runs.
constexpr SessionAction FINALIZING_ALLOWED[] = {A::Finalize, A::DeleteChat, A::DeleteRecording};
constexpr Limits FINALIZING{FINALIZING_ALLOWED, finalize::STILL_PROCESSING};
// The finalize writes the summary, the chapters and the meeting's audio once
// the speakers are named; their naming (diarization again included) and what
// reads the transcript alone may go on.
constexpr SessionAction LABEL_GATE_ALLOWED[] = {A::ExportMarkdown, A::GroupVoices,   A::Chat,       A::Finalize,
                                                A::ResumeFinalize, A::RetryFinalize, A::DeleteChat, A::DeleteRecording};
constexpr Limits LABEL_GATE{LABEL_GATE_ALLOWED, "Tavik finishes this meeting once its speakers are named."};
// Nothing to play, transcribe, summarize or send; a finalize again ends the
// same way.
constexpr SessionAction NO_AUDIO_ALLOWED[] = {A::Finalize, A::ResumeFinalize, A::RetryFinalize, A::DeleteChat,
                                              A::DeleteRecording};
constexpr Limits NO_AUDIO{NO_AUDIO_ALLOWED, "No audio was recorded for this meeting."};

const Limits* limits_of(SessionState state) {
  switch (state) {
    case SessionState::Recording: return &RECORDING;
    case SessionState::AwaitingRecovery: return &AWAITING_RECOVERY;
    case SessionState::Finalizing: return &FINALIZING;
    case SessionState::LabelGate: return &LABEL_GATE;
    case SessionState::NoAudio: return &NO_AUDIO;
    case SessionState::Finished:
    case SessionState::AudioOnly:
    case SessionState::Unfinished: return nullptr;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> session_action_refusal(SessionState state, SessionAction action) {
  const Limits* limits = limits_of(state);
  if (limits == nullptr) return std::nullopt;
  if (std::find(limits->allowed.begin(), limits->allowed.end(), action) != limits->allowed.end()) return std::nullopt;
  return limits->reason;
}

}  // namespace tavik::recording_control
