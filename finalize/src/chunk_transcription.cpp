/*
 * Transcribes the mic and system tracks of the chunks in a manifest and joins the results, in
 * manifest order, into one session transcript. transcribe_session first sorts the chunks into
 * those resumed from a checkpoint and those with work left, and PassState keeps the results of
 * both. Each chunk with work is two items, which run one after another or on worker threads.
 * Results are recorded on the calling thread alone, so PassState has no lock. A chunk is
 * checkpointed once both its tracks are in, which lets a later pass resume after an error.
 */
#include "tavik/finalize/chunk_transcription.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "file_checks.h"
#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/manifest_ref.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/transcript/energy_gate.h"
#include "tavik/transcript/session_relative_path.h"
#include "tavik/transcript/wav_io.h"
#include "unix_time.h"

namespace tavik::finalize {
namespace {

using providers_local::ProviderError;
using transcript::ChunkTranscript;
using transcript::Segment;
using transcript::TrackKind;
using TrackResult = std::expected<std::vector<Segment>, ProviderError>;

constexpr std::uint32_t REQUIRED_RATE_HZ = 16000;

// One chunk that must be transcribed.
struct ChunkWork {
  std::filesystem::path checkpoint;
  // Kept as the manifest spells it: it is stored as the track's source, and checkpoint_matches
  // compares it with the manifest on resume.
  std::filesystem::path mic_relative;
  TrackKind mic_track = TrackKind::Mic;
  std::filesystem::path system_relative;
  std::optional<std::filesystem::path> mic_file;  // none: the path leaves the folder
  std::optional<std::filesystem::path> system_file;
  // The chunk's place in the manifest's list and its slot in the results; chunk_index is the
  // number the manifest gives it, which need not be the same.
  std::size_t position = 0;
  std::uint32_t chunk_index = 0;
};

// For chunk 3, a system path of "chunks/0003/a.wav" gives that file's folder. An empty path, a
// refused one or a file directly in the session folder falls back to "chunks/0003", built from the
// index.
std::filesystem::path chunk_folder(const std::filesystem::path& session_dir, const ChunkRef& chunk) {
  // The system file's folder, when its path names one; a path written on
  // another machine may separate with backslashes.
  if (const auto system = session_file_path(session_dir, chunk.system_wav_relative);
      system && *system != session_dir && system->parent_path() != session_dir) {
    return system->parent_path();
  }
  return session_dir / "chunks" / fmt::format("{:04}", chunk.index);
}

// A checkpoint stands for this manifest chunk only when it was made from
// the same chunk and the same files: one copied from another chunk's folder
// or left by an earlier layout would put the wrong words in the transcript.
bool checkpoint_matches(const ChunkTranscript& stored, const ChunkRef& chunk) {
  // The order is fixed, mic first and system second, as PassState::record writes it.
  if (stored.chunk_index != chunk.index || stored.tracks.size() != 2) return false;
  const auto& mic = stored.tracks[0];
  const auto& system = stored.tracks[1];
  if (system.track != TrackKind::System || system.source_wav_relative != chunk.system_wav_relative) return false;
  if (mic.track == TrackKind::Mic) return mic.source_wav_relative == chunk.mic_wav_relative;
  return mic.track == TrackKind::MicAec && chunk.mic_aec_wav_relative &&
         mic.source_wav_relative == *chunk.mic_aec_wav_relative;
}

// A checkpoint that is missing, unreadable, unparsable or made from other files gives none, and
// the only cost is transcribing the chunk again.
std::optional<ChunkTranscript> read_checkpoint(const std::filesystem::path& path,
                                               const ChunkRef& chunk) {
  auto bytes = sealfile::read_session_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto stored =
      transcript::parse_chunk_transcript(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!stored || !checkpoint_matches(*stored, chunk)) return std::nullopt;
  return std::move(*stored);
}

// A failure is only logged: the chunk is still in memory for this pass, and a later resume just
// has to redo it.
void write_checkpoint(const ChunkTranscript& chunk, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto text = transcript::serialize_chunk_transcript(chunk);
  if (!text) {
    TAVIK_LOG_WARN(log_target::ORCHESTRATOR, "chunk {}: checkpoint write failed: {}", chunk.chunk_index,
                   text.error().to_string());
    return;
  }
  if (auto written = sealfile::write_session_file(path, *text); !written) {
    TAVIK_LOG_WARN(log_target::ORCHESTRATOR, "chunk {}: checkpoint write failed: {}", chunk.chunk_index,
                   written.error().to_string());
  }
}

// One track of one chunk: skipped (no segments) when the file is missing,
// unreadable or silent.
TrackResult transcribe_track(const providers_local::TranscriptionEngine& engine,
                             std::optional<std::string_view> language, std::uint32_t chunk_index,
                             std::string_view label, const std::optional<std::filesystem::path>& file,
                             const std::filesystem::path& relative) {
  if (!file) {
    TAVIK_LOG_WARN(log_target::ORCHESTRATOR, "chunk {}: skipping {} track: {} leaves the session folder", chunk_index,
                   label, relative.string());
    // An empty list counts as a finished track, here and in the skips below, so the chunk still
    // completes. Only a returned error ends the pass.
    return std::vector<Segment>{};
  }
  if (!is_file(*file)) {
    TAVIK_LOG_INFO(log_target::ORCHESTRATOR, "chunk {}: skipping {} — {} not on disk", chunk_index, label,
                   file->string());
    return std::vector<Segment>{};
  }
  // One read gives the header, the silence test and the samples; a tail
  // cut short by a crash keeps what came before it.
  auto audio = transcript::read_wav_tolerant(*file);
  if (!audio) {
    TAVIK_LOG_WARN(log_target::ORCHESTRATOR, "chunk {}: skipping unreadable {} track: {}", chunk_index, label,
                   audio.error().to_string());
    return std::vector<Segment>{};
  }
  TAVIK_LOG_INFO(log_target::ORCHESTRATOR, "transcribing chunk {} {} ({})", chunk_index, label, file->string());
  const std::vector<bool> voiced = transcript::voiced_seconds(*audio, true, 0.0f);
  // One voiced second is enough to send the whole track to the engine, quiet parts included, so
  // segment times need no shifting.
  if (std::none_of(voiced.begin(), voiced.end(), [](bool v) { return v; })) {
    TAVIK_LOG_INFO(log_target::ORCHESTRATOR, "skipping silent {} (RMS < {} dBFS)", file->string(), -65);
    return std::vector<Segment>{};
  }
  // Nothing is resampled. The check comes after the silence test, so a silent track at another
  // rate is skipped and does not fail the pass.
  if (audio->sample_rate != REQUIRED_RATE_HZ) {
    return std::unexpected(ProviderError::message(fmt::format(
        "on-device transcription expects 16 kHz audio; got {} Hz ({})", audio->sample_rate, file->string())));
  }
  std::vector<float> samples(audio->samples.size());
  // Scales to the range from -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
  std::transform(audio->samples.begin(), audio->samples.end(), samples.begin(),
                 [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
  // The 16-bit copy goes before the decode, which may take minutes.
  std::vector<std::int16_t>().swap(audio->samples);
  return engine.transcribe(samples, language);
}

// The pass's bookkeeping on the calling thread: results per item, chunks
// assembled and checkpointed as their second track arrives.
class PassState {
 public:
  PassState(std::size_t chunk_count, std::vector<ChunkWork> work, ChunkProgress progress)
      : m_outputs(chunk_count),
        m_work(std::move(work)),
        m_results(m_work.size() * 2),
        m_progress(std::move(progress)) {}

  // Worker threads read this list without a lock, which holds because it does not change after
  // construction.
  const std::vector<ChunkWork>& work() const { return m_work; }
  std::size_t item_count() const { return m_work.size() * 2; }

  // Resumed chunks count towards progress too: with 4 of 10 resumed, the callback hears 1 to 4 of
  // 10 before any transcription starts.
  void resumed(std::size_t position, ChunkTranscript chunk) {
    TAVIK_LOG_INFO(log_target::ORCHESTRATOR, "chunk {}: resumed from checkpoint", chunk.chunk_index);
    m_outputs[position] = std::move(chunk);
    count_done();
  }

  // Call it from one thread only, once per item. The two tracks of a chunk may arrive in either
  // order.
  void record(std::size_t item, std::vector<Segment> segments) {
    m_results[item] = std::move(segments);
    // Clearing the lowest bit gives the mic item of the pair: items 6 and 7 both give 6, and both
    // belong to work entry 3.
    const std::size_t first = item & ~std::size_t{1};
    if (!m_results[first] || !m_results[first + 1]) return;
    const ChunkWork& chunk_work = m_work[item / 2];
    ChunkTranscript chunk;
    chunk.chunk_index = chunk_work.chunk_index;
    chunk.tracks.push_back({chunk_work.mic_track, chunk_work.mic_relative, std::move(*m_results[first])});
    chunk.tracks.push_back({TrackKind::System, chunk_work.system_relative, std::move(*m_results[first + 1])});
    // Moving the list out leaves the optional set, so the reset is what marks the slot as empty.
    m_results[first].reset();
    m_results[first + 1].reset();
    // Must come before the move into m_outputs, which empties the chunk.
    write_checkpoint(chunk, chunk_work.checkpoint);
    m_outputs[chunk_work.position] = std::move(chunk);
    count_done();
  }

  // Slots follow the manifest, so the order in which the tracks finished does not show in the
  // transcript.
  std::vector<ChunkTranscript> take_chunks() {
    std::vector<ChunkTranscript> chunks;
    for (auto& output : m_outputs) {
      if (output) chunks.push_back(std::move(*output));
    }
    return chunks;
  }

  void count_done() {
    ++m_done;
    if (m_progress) m_progress(m_done, m_outputs.size());
  }

 private:
  std::vector<std::optional<ChunkTranscript>> m_outputs;
  // Must stay declared before m_results: members are initialised in declaration order, and the
  // constructor takes the size of m_results from this list.
  std::vector<ChunkWork> m_work;
  std::vector<std::optional<std::vector<Segment>>> m_results;
  ChunkProgress m_progress;
  std::size_t m_done = 0;
};

// Even items are the mic track and odd items the system track; PassState::record relies on the
// same numbering.
TrackResult run_item(const providers_local::TranscriptionEngine& engine, std::optional<std::string_view> language,
                     const ChunkWork& work, std::size_t item) {
  if (item % 2 == 0)
    return transcribe_track(engine, language, work.chunk_index, "mic", work.mic_file, work.mic_relative);
  return transcribe_track(engine, language, work.chunk_index, "system", work.system_file, work.system_relative);
}

// On an error the chunks already completed keep their checkpoints, but a mic result whose system
// track failed is lost, since half a chunk is not stored.
std::optional<ProviderError> run_sequential(const providers_local::TranscriptionEngine& engine,
                                            std::optional<std::string_view> language, PassState& state) {
  for (std::size_t item = 0; item < state.item_count(); ++item) {
    auto result = run_item(engine, language, state.work()[item / 2], item);
    if (!result) return std::move(result).error();
    state.record(item, std::move(*result));
  }
  return std::nullopt;
}

// Workers only transcribe; the calling thread receives their results in
// arrival order. The first error stops further items from starting; items
// already running finish and are still recorded.
std::optional<ProviderError> run_parallel(const providers_local::TranscriptionEngine& engine,
                                          std::optional<std::string_view> language, PassState& state,
                                          std::size_t workers) {
  // Guards both queue and running.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::pair<std::size_t, TrackResult>> queue;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  // Set to the full count before any thread starts, so the wait below cannot see zero while
  // workers are still being launched.
  std::size_t running = workers;
  const std::vector<ChunkWork>& work = state.work();
  const std::size_t total = state.item_count();

  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      transcript::lower_thread_priority();
      while (!stop.load(std::memory_order_acquire)) {
        // Hands each item to exactly one worker. The counter may run past total, by at most one
        // step per worker, hence the check that follows.
        const std::size_t item = next.fetch_add(1, std::memory_order_acq_rel);
        if (item >= total) break;
        auto result = run_item(engine, language, work[item / 2], item);
        std::lock_guard lock(mutex);
        queue.emplace_back(item, std::move(result));
        arrived.notify_one();
      }
      // A worker queues its last result before it lowers the count, so running == 0 means nothing
      // more can arrive.
      std::lock_guard lock(mutex);
      --running;
      arrived.notify_one();
    });
  }

  std::optional<ProviderError> first_error;
  while (true) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return !queue.empty() || running == 0; });
    // The queue is tested, not the count: results left behind by workers that have ended are still
    // drained before the loop stops.
    if (queue.empty()) break;
    auto [item, result] = std::move(queue.front());
    queue.pop_front();
    // Released before record, which writes a checkpoint file and calls the progress callback, so
    // workers can go on delivering meanwhile.
    lock.unlock();
    if (result) {
      state.record(item, std::move(*result));
    } else if (!first_error) {
      // Later errors are dropped; the caller gets the first to arrive, which need not be the one
      // of the lowest item.
      first_error = std::move(result).error();
      stop.store(true, std::memory_order_release);
    }
  }
  // Destroying a jthread joins it, so no worker still uses the engine or the locals above on
  // return.
  threads.clear();
  return first_error;
}

}  // namespace

// Works on the text alone and does not look at the disk. "chunks\0001/./mic.wav" becomes
// chunks/0001/mic.wav under the session folder, and an empty path gives the folder itself.
std::optional<std::filesystem::path> session_file_path(const std::filesystem::path& session_dir,
                                                       const std::filesystem::path& relative) {
  // Manifests come from other machines too: "/" and "\" both separate, and
  // a root, a drive, or a step up refuses the whole path rather than being
  // dropped, so a tampered manifest never names a file it did not mean.
  const std::string_view text = relative.native();
  // System calls end a path at the first NUL, so the file opened would not be the one checked
  // here.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) return std::nullopt;
  std::filesystem::path joined = session_dir;
  std::size_t start = 0;
  // For "a/b", of size 3, the pieces are [0,1) and [2,3). The last piece sets start to 4, past the
  // size, which ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    // Tested on every piece, not just the first, so a folder name such as "a:b" is refused as
    // well.
    const bool drive = piece.size() >= 2 && piece[1] == ':' &&
                       ((piece[0] >= 'A' && piece[0] <= 'Z') || (piece[0] >= 'a' && piece[0] <= 'z'));
    if (piece == ".." || drive) return std::nullopt;
    joined /= std::filesystem::path(std::string(piece));
  }
  return joined;
}

// Gives a Decode error when the manifest cannot be read, otherwise the first error of a track. A
// track that is missing or silent is no error and just adds no segments.
std::expected<transcript::SessionTranscript, ProviderError> transcribe_session(
    const std::shared_ptr<const providers_local::TranscriptionEngine>& engine, const std::filesystem::path& session_dir,
    std::string_view manifest_text, std::optional<std::string_view> language, bool resume,
    const ChunkProgress& progress) {
  auto manifest = read_manifest_ref(manifest_text);
  if (!manifest) return std::unexpected(ProviderError(ProviderError::Decode{manifest.error().to_string()}));

  std::vector<ChunkWork> work;
  std::vector<std::pair<std::size_t, ChunkTranscript>> resumed;
  for (std::size_t position = 0; position < manifest->chunks.size(); ++position) {
    const ChunkRef& chunk = manifest->chunks[position];
    const auto checkpoint = chunk_folder(session_dir, chunk) / CHUNK_CHECKPOINT_FILE;
    // Without resume, old checkpoints are ignored and then overwritten as their chunks complete.
    if (resume) {
      if (auto stored = read_checkpoint(checkpoint, chunk)) {
        resumed.emplace_back(position, std::move(*stored));
        continue;
      }
    }
    ChunkWork item;
    item.checkpoint = checkpoint;
    item.position = position;
    item.chunk_index = chunk.index;
    item.mic_relative = chunk.mic_wav_relative;
    if (chunk.mic_aec_wav_relative) {
      const auto aec = session_file_path(session_dir, *chunk.mic_aec_wav_relative);
      if (aec && is_file(*aec)) {
        // The path and the track kind must change together, because checkpoint_matches compares
        // the path with the manifest field that the kind selects.
        item.mic_relative = *chunk.mic_aec_wav_relative;
        item.mic_track = TrackKind::MicAec;
      } else {
        TAVIK_LOG_WARN(log_target::ORCHESTRATOR, "chunk {}: mic_aec missing ({}); falling back to raw mic.wav",
                       chunk.index, (session_dir / *chunk.mic_aec_wav_relative).string());
      }
    }
    item.system_relative = chunk.system_wav_relative;
    item.mic_file = session_file_path(session_dir, item.mic_relative);
    item.system_file = session_file_path(session_dir, item.system_relative);
    work.push_back(std::move(item));
  }

  PassState state(manifest->chunks.size(), std::move(work), progress);
  for (auto& [position, chunk] : resumed) state.resumed(position, std::move(chunk));

  const std::size_t parallelism = engine->parallelism();
  // There is no use for more workers than items: an engine that allows 8 gets 2 when a single
  // chunk is left.
  const std::size_t workers = std::min(parallelism, std::max<std::size_t>(state.item_count(), 1));
  std::optional<ProviderError> failure;
  // With every chunk resumed, or none in the manifest, the engine is not asked to transcribe
  // anything.
  if (state.item_count() > 0) {
    // A parallelism of 0 is treated like 1 and runs on the calling thread; starting zero workers
    // would end with no results and no error.
    failure = (parallelism == 0 || workers <= 1) ? run_sequential(*engine, language, state)
                                                 : run_parallel(*engine, language, state, workers);
  }
  // No partial transcript is returned; what was finished remains only in the checkpoints.
  if (failure) return std::unexpected(std::move(*failure));

  transcript::SessionTranscript result;
  result.session_id = manifest->session_id;
  result.provider = engine->name();
  result.model = engine->model();
  result.transcribed_at_unix_seconds = static_cast<std::int64_t>(unix_seconds_now());
  result.chunks = state.take_chunks();
  return result;
}

// Looks in the direct subfolders of chunks. A missing folder means there is nothing to do, and a
// file that cannot be removed is passed over.
void remove_chunk_checkpoints(const std::filesystem::path& session_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(session_dir / "chunks", ec);
  if (ec) return;
  for (const auto& entry : entries) {
    const auto checkpoint = entry.path() / CHUNK_CHECKPOINT_FILE;
    if (is_file(checkpoint)) (void)syncsafe::syncsafe_remove_file(checkpoint);
  }
}

}  // namespace tavik::finalize
