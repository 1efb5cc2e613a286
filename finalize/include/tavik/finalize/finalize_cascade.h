#pragma once
// The finalize cascade: the folder of a recording that has stopped becomes
// a finished session. In order it closes the manifest (each chunk stamped
// with the length of its audio), cancels the echo and suppresses the noise
// of every chunk, makes sure a final transcript exists (kept, promoted from
// the live transcript and patched, or a full pass), removes cross-track
// duplicates, diarizes and matches voiceprints, pauses at the label gate
// when clusters are unnamed, and otherwise runs the tail (summary,
// chapters, meeting.opus, the finalized stamp, "done"). A recording made
// while no speech model is installed has no transcript to work on: it is
// finished as audio only (meeting.opus, the stamp, "done"). One whose
// track files hold no sample at all (killed or stopped before its first
// audio reached the disk) is finished as one without audio right after
// the manifest is closed (the stamp, "done", "no audio was recorded").
//
// Each stage change is written to finalize.status.json and the session's
// telemetry, logged, and reported to the sink. Work whose output is on disk
// is skipped, so a run cut short is finished by running again. A failed
// full pass or dedup, and a run of audio alone whose meeting.opus cannot be
// built, end with an error (status "error").
//
// Thread contract: blocking for the whole run; call on a background worker
// (launch_finalize and orphan recovery provide one). One run per session at
// a time (the caller holds the session's FinalizeRunGuard).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "tavik/finalize/finalize_context.h"
#include "tavik/finalize/finalize_progress.h"

namespace tavik::transcript {
struct SessionTranscript;
}

namespace tavik::finalize {

// The cascade with the given sink (a launch from the page).
FinalizeResult<FinalizeOutcome> finalize_session(const FinalizeContext& context, const FinalizeRequest& request,
                                                 FinalizeProgressSink& sink);
// The same run with the silent sink (orphan recovery).
FinalizeResult<FinalizeOutcome> finalize_session_for_recovery(const FinalizeContext& context,
                                                              const FinalizeRequest& request);

// The tail: summary, chapters and meeting.opus (its mixdown started at
// once on a lowered thread of its own, overlapping the language model),
// the finalized stamp and "done". It never fails: a failing summary,
// chapter step or meeting.opus export is logged and the tail goes on, a
// manifest it cannot read skips the audio; the outcome carries the summary
// when one was made.
FinalizeCompleted post_transcript_steps(const FinalizeContext& context, const FinalizeRequest& request,
                                        FinalizeProgressSink& sink,
                                        std::chrono::steady_clock::time_point last_stage_start);

// The end of a run that has no transcript to work on (no speech model is
// installed): meeting.opus, the finalized stamp and "done" with the message
// AUDIO_ONLY_DONE (the page says so), after the given stage; no summary, no
// chapters. A later transcription pass adds the transcript. The audio is
// all such a meeting has: when meeting.opus cannot be built the run ends
// "error" ("config: meeting.opus: " and the cause) without the stamp, so it
// is tried again, and the chunk audio stays.
inline constexpr std::string_view AUDIO_ONLY_DONE = "audio only";
FinalizeResult<FinalizeCompleted> audio_only_steps(const FinalizeContext& context, const FinalizeRequest& request,
                                                   FinalizeProgressSink& sink,
                                                   std::chrono::steady_clock::time_point last_stage_start,
                                                   std::string_view last_stage);

// The end of a run over a recording that opened its track files but never
// wrote a sample into them (killed, or stopped, before its first audio
// reached the disk): the finalized stamp and "done" with the message
// NO_AUDIO_DONE, after the given stage; nothing to transcribe, summarize or
// compress.
inline constexpr std::string_view NO_AUDIO_DONE = "no audio was recorded";
void finish_without_audio(const FinalizeContext& context, const std::string& session_id, FinalizeProgressSink& sink,
                          std::chrono::steady_clock::time_point last_stage_start, std::string_view last_stage);

// The echo-cancel stage's progress while the chunk passes run: the share of
// the files they are to write (mic_aec.wav per chunk, and mic_dn.wav with
// denoise) that exist now, in the status file only: "echo-cancelling",
// 0.1 to 0.15, "removing speaker bleed (N%)".
void report_chunk_pass_progress(const std::filesystem::path& session_folder, bool denoise);

// Reports that progress every `period` until `done` is set (the cascade
// runs it on a thread of its own beside the passes).
void chunk_pass_progress_ticker(const std::filesystem::path& session_folder, bool denoise,
                                const std::atomic<bool>& done,
                                std::chrono::milliseconds period = std::chrono::seconds(3));

// The bitrate of meeting.opus, in kbit/s.
inline constexpr std::uint32_t MEETING_OPUS_KBPS = 24;

// True when the session's best transcript (transcript.dedup.json, else
// transcript.json) parses, has a segment, and no segment names a speaker.
bool transcript_lacks_speakers(const std::filesystem::path& session_folder);
// The same test on a transcript already read.
bool transcript_lacks_speakers(const transcript::SessionTranscript& document);

// Deletes the live speaker overlays of the folder, live_speakers.system.json
// and then live_speakers.mic.json, with the retrying remover. A missing file
// is silent; any other failure is logged as a warning and the other file is
// still tried. The cascade calls it once the transcript has speakers, the
// session cut after it rewrote the session.
void remove_live_names_overlays(const std::filesystem::path& session_folder);

// Sets the manifest's diarization_unavailable flag, holding the folder's
// lock from the read to the write. Every failure leaves the file as it was.
void flag_diarization_unavailable(const std::filesystem::path& session_folder);

}  // namespace tavik::finalize
