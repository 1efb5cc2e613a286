#pragma once
// One decode of a live Whisper session: the speech gate, the engine-wide
// decode lock, loudness normalisation, the Whisper run, the window update
// and the Final and Interim events it yields.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "streaming/speech_window.h"
#include "tavik/providers_local/live_whisper_engine.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::providers_local::streaming {

// A window is decoded only if some sample reaches this (about −55 dBFS).
inline constexpr float SPEECH_GATE = 29.0f / 16384.0f;

struct LiveDecodeOutcome {
  std::vector<TimedWord> interims;  // stream time
  std::uint64_t wait_ms = 0;        // waited for the decode lock
  std::uint64_t decode_ms = 0;      // 0 when gated or failed
  bool decoded = false;             // the window was decoded; `interims` are its open words
  // Where the time went, for the engine's decode observer.
  std::chrono::steady_clock::time_point locked;
  std::chrono::steady_clock::time_point ran;
  std::chrono::steady_clock::time_point sent;
  DecodePhases phases;
  std::size_t finals_sent = 0;
  bool interim_sent = false;
  // The window's cap, not agreement, settled this step's finals (a forced
  // cut, or the cut of a quiet window whose decode was skipped).
  bool cap_cut = false;
};

// Runs one decode of the window. A failed run sends one Error event
// ("whisper: …", or "whisper join: …" when the runner threw) and leaves the
// window untouched; a run that `abort` (may be empty) ended, or that it
// refused before the decode lock came, sends nothing. Finals go out split
// at gaps of 2 s and are appended to `segments`; the interims go out as one
// Interim event and are returned.
LiveDecodeOutcome live_decode_step(SpeechWindow& window, const LiveSegmentRunner& runner, std::mutex& decode_lock,
                                   const LiveClock& clock, LiveEventSender* events,
                                   std::vector<transcript::Segment>& segments, const DecodeAbort& abort = {});

}  // namespace tavik::providers_local::streaming
