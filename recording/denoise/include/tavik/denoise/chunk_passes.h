#pragma once
// The per-chunk passes the finalize pipeline runs on a stopped recording
// before transcription, and the session echo-cancellation pass around the
// first:
//
//   echo_cancel_session_chunks(folder)  // when aec_mode is "always": mic_aec.wav per chunk
//   denoise_session_chunks(folder)      // when denoise is on: mic_dn.wav per chunk
//
// Each chunk is one task on the runner (the finalize pool unless a caller
// gives another); a task's canceller or suppressor lives only for its
// chunk. Results name their chunk by its index, so they land on the right
// chunk whatever the order of the list the manifest holds when they are
// recorded. Outputs are written under a temporary name and renamed, so a
// pass killed at any moment leaves every chunk's files readable and the
// manifest naming only complete files.
//
// Thread contract: the caller's thread blocks until every task is done;
// blocking file work; never on the UI thread. Callers must not hold the
// session folder's lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "tavik/recording/manifest_files.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::denoise {

// Runs task(i) for every i in [0, count) in parallel and returns when all
// have run. Tasks do not throw.
using ChunkRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// The process's finalize pool (half the logical CPUs, lowered priority).
ChunkRunner finalize_pool_runner();
// Threads of its own, at most `workers` at a time (benchmarks, tests).
ChunkRunner thread_runner(unsigned workers);

struct EchoCancelledChunk {
  std::uint32_t chunk_index = 0;
  std::filesystem::path mic_aec_wav_relative;  // "chunks/0003/mic_aec.wav"
  bool operator==(const EchoCancelledChunk&) const = default;
};

// Cancels the echo of the system track in each chunk's microphone track
// and writes chunks/NNNN/mic_aec.wav. Skipped without an error: a chunk
// never closed, one whose microphone went through the system's own voice
// processing, one whose recorded mic_aec.wav exists, one without a system
// track, and one whose system track is silent (peak below 58). The first
// failure stops the chunks not yet started and is the result ("wav {}:
// {}" for a file, "aec error: {}" for the canceller); files already
// written stay, unrecorded.
session_store::RecordingResult<std::vector<EchoCancelledChunk>> echo_cancel_chunks(
    const std::filesystem::path& session_folder, const std::vector<recording::ChunkManifest>& chunks,
    std::uint32_t sample_rate, const ChunkRunner& runner = finalize_pool_runner());

// Denoises each chunk's microphone track (its mic_aec.wav when recorded and
// readable, else mic.wav, with a warning when a recorded mic_aec.wav
// cannot be read) into chunks/NNNN/mic_dn.wav. Skipped: a chunk never
// closed and one whose recorded mic_dn.wav exists. A chunk that fails is
// logged and left out; the pass itself does not fail.
std::vector<recording::DenoisedChunk> denoise_chunks(const std::vector<recording::ChunkManifest>& chunks,
                                                     const std::filesystem::path& session_folder,
                                                     const ChunkRunner& runner = finalize_pool_runner());

// The session's echo cancellation: false without touching anything unless
// the manifest's aec_mode is "always"; otherwise runs echo_cancel_chunks
// and records each written file in its chunk's mic_aec_wav_relative
// through the store's locked manifest update (which writes only a changed
// text). A failing chunk fails the pass and nothing is recorded.
session_store::RecordingResult<bool> echo_cancel_session_chunks(const std::filesystem::path& session_folder,
                                                                const ChunkRunner& runner = finalize_pool_runner());

// The session's denoise: runs denoise_chunks over the manifest's chunks,
// then records each written file in its chunk's mic_dn_wav_relative and
// sets denoise_applied, in one locked manifest update. Errors are the
// manifest's; a chunk that fails is only left out.
session_store::RecordingResult<void> denoise_session_chunks(const std::filesystem::path& session_folder,
                                                            const ChunkRunner& runner = finalize_pool_runner());

}  // namespace tavik::denoise
