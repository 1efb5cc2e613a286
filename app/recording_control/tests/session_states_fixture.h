#pragma once
// Session folders in each of the states of session_state.h, written as the
// roads that lead there leave them: a meeting finished with its transcript,
// one finished with no audio, one kept as audio only, one that waits at
// the label gate, one a finalize of this run left unfinished, a crashed
// recording of an earlier run waiting for its recovery, one another
// machine records, one whose finalize runs here. Each has two seconds of
// chunk audio on disk, except the one without audio, whose track files
// hold no sample.
//
// The app whose run this is must have started before the folders are
// written (its run start is taken as "this run"), and no orphan scan may
// run beside them (it would finish the crashed one).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/library/testing/generated_library.h"
#include "tavik/recorder_services/heartbeat.h"
#include "tavik/recording_control/session_state.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::recording_control::fixtures {

inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What keeps a written session in its state while it lives: the running
// finalize's slot.
struct HeldState {
  std::optional<finalize::FinalizeSlot> running;
};

inline void write_chunk_audio(const std::filesystem::path& folder, bool with_samples) {
  std::vector<std::int16_t> tone;
  if (with_samples) {
    tone.resize(32'000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 40) * 300 - 6000);
  }
  std::filesystem::create_directories(folder / "chunks/0001");
  for (const char* track : {"mic.wav", "system.wav"}) {
    const auto written = transcript::write_wav_file(folder / "chunks/0001" / track, tone, 16000);
    EXPECT_TRUE(written.has_value()) << folder / track;
  }
}

inline void write_status(const std::filesystem::path& folder, std::string_view stage, std::string_view message) {
  finalize::set_finalize_status(folder, stage, stage == finalize::stage::DONE ? 1.0f : 0.75f, message);
}

// A heartbeat of a recording on another machine, written now: live.
inline void write_heartbeat_of_another_machine(const std::filesystem::path& folder) {
  recorder_services::Heartbeat heartbeat;
  heartbeat.pid = 4242;
  heartbeat.written_at = static_cast<std::uint64_t>(unix_now());
  heartbeat.host = "another-machine";
  const std::string text = recorder_services::format_heartbeat(heartbeat);
  EXPECT_TRUE(sealfile::write_session_file(folder / session_store::HEARTBEAT_FILE, text).has_value());
}

// sessions/<id> in `state`, created `age_seconds` ago (of an earlier run
// unless the state is one of this run's).
inline HeldState write_session_in_state(const std::filesystem::path& sessions, const std::string& id,
                                        SessionState state, library::testing::Storage storage,
                                        std::int64_t age_seconds = 300) {
  namespace lt = library::testing;
  const std::int64_t now = unix_now();
  lt::FixtureSession session;
  session.session_id = id;
  session.storage = storage;
  session.title = "Planning";
  session.created_at_unix_seconds = now - age_seconds;
  session.chunk_seconds = {2.0};
  const bool finished =
      state == SessionState::Finished || state == SessionState::NoAudio || state == SessionState::AudioOnly;
  if (finished) session.finalized_at_unix_seconds = now - age_seconds + 10;
  const bool transcribed =
      state == SessionState::Finished || state == SessionState::LabelGate || state == SessionState::Unfinished;
  if (transcribed) session.speech = {"We ship the release on Friday.", "Marketing has the launch notes."};
  lt::write_fixture_session(sessions, session);
  const std::filesystem::path folder = sessions / id;
  if (!transcribed) {
    std::filesystem::remove(folder / "transcript.json");
    std::filesystem::remove(folder / "transcript.md");
  }
  write_chunk_audio(folder, state != SessionState::NoAudio);
  HeldState held;
  switch (state) {
    case SessionState::NoAudio: write_status(folder, finalize::stage::DONE, finalize::NO_AUDIO_DONE); break;
    case SessionState::AudioOnly: write_status(folder, finalize::stage::DONE, finalize::AUDIO_ONLY_DONE); break;
    case SessionState::LabelGate: write_status(folder, finalize::stage::AWAITING_LABELS, "[0,1]"); break;
    case SessionState::Unfinished: write_status(folder, finalize::stage::ERROR, "summary: no provider"); break;
    case SessionState::Recording: write_heartbeat_of_another_machine(folder); break;
    case SessionState::Finalizing:
      if (auto slot = finalize::claim_finalize_slot(id)) held.running.emplace(std::move(*slot));
      EXPECT_TRUE(held.running.has_value()) << id;
      break;
    case SessionState::Finished:
    case SessionState::AwaitingRecovery: break;
  }
  return held;
}

}  // namespace tavik::recording_control::fixtures
