#pragma once
// Where a session stands, in one word. The session page offers its
// actions by this statement (it reads it in read_session's "state"), and
// the commands those actions call refuse what the state does not allow
// (session_actions.h).
//
//   auto state = read_session_state(app, "tavik-1700000000");
//
// The states, in the order they are told apart:
//   recording          this process records it, or a live heartbeat says
//                      another process or machine does
//   finalizing         a finalize, a resume or a recovery of it runs here,
//                      a scan has queued it, or it was stopped here and
//                      waits for its finalize
//   finished           stamped finalized, with a transcript
//   no-audio           stamped finalized with nothing recorded
//   audio-only         stamped finalized, without a transcript
//   label-gate         its finalize of this run waits for speaker names
//   unfinished         nothing finishes it by itself: recorded (or
//                      imported) in this run, a finalize of this run ended
//                      it without the stamp, its recovery gave up, or the
//                      orphan scan would never take it (or, once a scan of
//                      this run has looked, did not leave it for later)
//   awaiting-recovery  left unfinished by an earlier run, for the orphan
//                      scan to finish: before this run's first scan, then
//                      while the latest scan leaves it for its minute
//
// Thread contract: any thread; read_session_state reads a few small files
// of the folder and the process's finalize registries, and takes no lock.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::finalize {
struct FinalizeApp;
}

namespace tavik::recording_control {

enum class SessionState : std::uint8_t {
  Recording,
  AwaitingRecovery,
  Finalizing,
  LabelGate,
  Finished,
  NoAudio,
  AudioOnly,
  Unfinished,
};

inline constexpr SessionState ALL_SESSION_STATES[] = {
    SessionState::Recording, SessionState::AwaitingRecovery, SessionState::Finalizing, SessionState::LabelGate,
    SessionState::Finished,  SessionState::NoAudio,          SessionState::AudioOnly,  SessionState::Unfinished,
};

// The state's word as the page reads it ("awaiting-recovery", ...).
std::string_view session_state_name(SessionState state);

// The session's state now, or none when its folder holds no manifest that
// reads (no session, or one the locked vault hides): the commands then
// answer as they would without it.
std::optional<SessionState> read_session_state(const finalize::FinalizeApp& app, std::string_view session_id);

}  // namespace tavik::recording_control
