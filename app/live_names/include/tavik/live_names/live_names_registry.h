#pragma once
// The live naming workers of every recording in the process: started when
// a recording starts, told to finish when it stops, awaited (with a
// deadline) before the finalize uses their overlays, cancelled when the
// recording is discarded or its session deleted, stripped of the enrolled
// voices when the vault locks, and shut down at exit. No failure here
// reaches a caller or stops a recording.
//
//   start_live_names({.session_id = id, .session_root = folder, ...});   // start_recording
//   stop_live_names_for_session(id);                                     // stop_recording
//   await_live_names_for_finalize(id, std::chrono::seconds(60));         // the finalize
//
// Thread contract: any thread. The registry's mutex is held only to look
// up, insert, remove or take entries, set flags or empty voice lists,
// never while waiting for a worker.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/live_names/live_worker.h"

namespace tavik::live_names {

inline constexpr std::chrono::seconds LIVE_NAMES_CANCEL_WAIT{5};
inline constexpr std::chrono::seconds LIVE_NAMES_STRAGGLER_WAIT{1};

struct LiveNamesStart {
  std::string session_id{};
  std::filesystem::path session_root{};
  bool single_local_speaker = true;
  bool show_live_captions = false;   // at the start
  std::vector<LiveVoice> voices{};     // empty while the vault is locked
  std::function<bool()> captions_enabled{};  // the mic track's gate
  LiveSpeakersSink sink{};
  std::filesystem::path model_dir{};
  EncoderLoader load_encoder = load_slot_encoder;
};

// The tracks to name: the system track always, the mic track (its live
// echo-cancelled file) only with several local speakers and captions on.
std::vector<std::pair<LiveTrack, CaptureFile>> live_naming_tracks(bool single_local_speaker, bool show_live_captions);

// TAVIK_NEMOTRON3_DIAR_DIR as it is when set, else <executable's
// folder>/models/nemotron3-diar.
std::filesystem::path nemotron3_diar_dir();

// Starts the session's workers and registers them. A second start of a
// registered session stops the old workers and lets them end alone.
void start_live_names(LiveNamesStart start);
// Sets every worker's stop flag; the session stays registered.
void stop_live_names_for_session(std::string_view session_id);
// Stops the workers, waits at most `budget` for each (a late one is
// cancelled with a WARN) and forgets the session.
void await_live_names_for_finalize(std::string_view session_id, std::chrono::milliseconds budget);
// Cancels the workers, waits at most 5 seconds and forgets the session.
void cancel_live_names_for_session(std::string_view session_id);
// Empties every registered session's voice list (the vault locked).
void clear_live_voices();
// Exit: stops every worker (those a second start replaced too), waits
// until `budget`, cancels the late ones and gives them one more second.
// Nothing is logged.
void shutdown_live_names(std::chrono::milliseconds budget);

// Registered sessions (for tests).
std::size_t live_names_session_count();

}  // namespace tavik::live_names
