#pragma once
// Recovery at launch: a recording whose finalize never completed (the
// application closed, crashed or lost power while recording or
// finalizing) is found and finished in the background, without the user.
//
//   launch_reconcile(app)          closes the open recording segments a dead
//                                  recorder left, or removes a start that
//                                  never recorded audio
//   recover_orphan_sessions(app)   reconcile, then removes the folders of
//                                  imports that died before their manifest
//                                  (abandoned_imports.h), takes up the
//                                  manifest a killed start wrote but did
//                                  not rename, removes the temporaries of
//                                  writers that died (meeting.opus exports
//                                  among them), at the profile's top and in
//                                  each session folder
//                                  (session_store/leftover_temporaries.h),
//                                  picks the candidates, counts their attempts in
//                                  finalize.recovery.json (giving up after
//                                  three), marks them interrupted and hands
//                                  them to one recovery thread
//   recover_orphan_in_app(app, id) finishes one session (silent progress)
//
// A session is left alone while its heartbeat is live by the recorder
// services' rule: on this machine its process still runs (the same process
// start time in the same boot, so a reused pid never counts), elsewhere the
// heartbeat is younger than 900 s. A session younger than a minute is left
// alone too (its recorder may still be starting), and so is one this
// process works on (recording, finalizing, queued by an earlier scan, or
// stopped and waiting for its finalize), so a session is counted and
// queued once. A queued session that carries its finalize stamp by the
// time its run would start is not run again. For the sessions passed over
// only until a time (their minute over, their heartbeat stale), and for an
// export's temporary file or an import's folder left only for their recent
// writes, the scan asks
// the application to look again then (FinalizeApp::look_again_at), so they
// are dealt with in this run.
//
// Thread contract: recover_orphan_sessions and launch_reconcile block on
// small-file work; run them on a background job. recover_orphan_in_app
// blocks until its cascade ends. None may run on the UI thread or an async
// worker.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/finalize/finalize_app.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::recorder_services {
struct Heartbeat;
struct LivenessProbe;
}  // namespace tavik::recorder_services

namespace tavik::finalize {

inline constexpr std::int64_t ORPHAN_MIN_AGE_SECONDS = 60;
inline constexpr std::int64_t ORPHAN_MAX_AGE_SECONDS = 2'592'000;
inline constexpr std::uint32_t ORPHAN_ATTEMPT_LIMIT = 3;
inline constexpr std::uint64_t LOW_MEMORY_BYTES = 1'572'864'000;
inline constexpr std::string_view GIVE_UP_REASON = "We couldn't finish processing this recording.";
// How soon a scan looks again at a session whose recording process on this
// machine still runs.
inline constexpr std::int64_t ORPHAN_RELOOK_POLL_SECONDS = 60;

// One session launch reconcile acted on: closed (its open segments) or
// removed (an empty start).
struct ReconciledSession {
  std::string session_id;
  bool closed = false;
  bool operator==(const ReconciledSession&) const = default;
};

std::vector<ReconciledSession> launch_reconcile(const FinalizeApp& app);

// The scan; returns once every folder was looked at. The queued sessions
// are finished later on one detached recovery thread.
void recover_orphan_sessions(const std::shared_ptr<const FinalizeApp>& app);

// Runs a scan as a background job on the application's blocking pool;
// returns at once (each change of the held content keys).
void spawn_orphan_recovery(const std::shared_ptr<const FinalizeApp>& app);

// Finishes one session in this process with the silent progress sink and
// the label gate skipped; then "library:changed" "finalized" when the
// manifest now carries its finalize stamp (and the recovery record is
// removed), else "updated".
void recover_orphan_in_app(const FinalizeApp& app, std::string_view session_id);

// Whether a recording may still be writing to the session (the recorder
// services' rule, on this machine and at this moment).
bool heartbeat_is_live(const recorder_services::Heartbeat& heartbeat);

// When a session skipped for its live heartbeat is worth another look:
// never for this process's own recording, in a minute while another process
// of this machine still runs, else once the heartbeat is 900 s old (at the
// earliest a second from the probe's time).
std::optional<std::int64_t> heartbeat_relook_at(const recorder_services::Heartbeat& heartbeat,
                                                const recorder_services::LivenessProbe& probe);

// The low-memory give-up text for this much available memory, or none
// from 1500 MiB on.
std::optional<std::string> low_memory_reason(std::uint64_t available_bytes);

// The orphan tests that need nothing but the manifest and the clock: not
// finalized, created between 60 s and 30 days before `now`, and some
// chunk's microphone or system WAV is a regular file.
bool is_orphan_candidate(const std::filesystem::path& folder, const recording::SessionManifest& manifest,
                         std::int64_t now_unix_seconds);

// Whether a scan takes the session now or once it is a minute old: the
// tests of is_orphan_candidate without the minute (a session younger than
// a minute counts).
bool is_orphan_candidate_once_of_age(const std::filesystem::path& folder, const recording::SessionManifest& manifest,
                                     std::int64_t now_unix_seconds);

}  // namespace tavik::finalize
