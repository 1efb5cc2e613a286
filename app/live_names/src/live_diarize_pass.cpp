// The live diarize pass over a recording's system track.

#include "tavik/live_names/live_diarize_pass.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/base/utf8.h"
#include "tavik/diarization/voiced_span.h"
#include "tavik/finalize/live_diarize.h"
#include "tavik/live_names/capture_reader.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/transcript/cpu_runners.h"
#include "tavik/voiceprints/segmentation.h"

namespace tavik::live_names {

namespace {

// Finds speaker turns in the system track while it is being recorded and computes their
// embeddings, so that finalize can reuse both. start_live_pass runs the body on its own thread and
// registers a LivePassJob; the two sides meet only in PassShared. The body loops through polling,
// segmenting, embedding and parking until stop makes it drain the files and return, or cancel
// makes it give up. finish() then takes the result, but only if the chunk lengths on disk still
// match what the pass heard.
constexpr std::uint32_t MIN_SPAN_MS = 500;
constexpr std::uint32_t MAX_SPAN_MS = 8000;

// Rounds to whole milliseconds, so 1.2346 s gives 1235. The limits come before the cast because
// converting an out-of-range double to an integer is undefined; the negated test also sends NaN to
// 0.
std::uint32_t to_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (!(ms > 0.0)) return 0;
  if (ms >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(ms);
}

// The worker's thread state shared with its job.
struct PassShared {
  explicit PassShared(std::chrono::milliseconds limit) : park_limit(limit) {}
  const std::chrono::milliseconds park_limit;
  LivePassFlags flags;
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
  bool done = false;
  std::optional<LivePassResult> result;

  // The flag stays set until the next park, so a wake that comes while the worker is busy is not
  // lost: that park returns at once. Callers set stop or cancel first, so the woken worker finds
  // it.
  void wake() {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    changed.notify_all();
  }
  void park() {
    std::unique_lock lock(mutex);
    // The time limit is the polling interval: without a wake, the worker still returns to look for
    // new audio.
    changed.wait_for(lock, park_limit, [&] { return woken; });
    woken = false;
  }
  // Returns false if the deadline passes first. Once it returns true, the result has been stored.
  bool wait_done(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [&] { return done; });
  }
};

class LivePassJob : public finalize::LiveDiarizeJob {
 public:
  LivePassJob(std::string session_id, std::shared_ptr<PassShared> shared, std::thread thread)
      : m_id(std::move(session_id)), m_shared(std::move(shared)), m_thread(std::move(thread)) {}
  ~LivePassJob() override {
    // Destroying a joinable std::thread would terminate the process. The worker holds its own
    // reference to PassShared, so that state outlives this job.
    if (m_thread.joinable()) m_thread.detach();
  }

  // Only signals and does not wait. The worker drains the remaining audio in the meantime, which
  // leaves less for finish() to wait for.
  void recording_stopped() override {
    m_shared->flags.stop = true;
    m_shared->wake();
  }

  // False means there is no usable live result: the worker ran out of time, returned nothing, or
  // the audio no longer matches.
  bool finish(std::chrono::seconds deadline, const std::filesystem::path& session_folder) override {
    m_shared->flags.stop = true;
    m_shared->wake();
    if (!join_until(std::chrono::steady_clock::now() + deadline)) {
      TAVIK_LOG_WARN(log_target::LIVE_DIARIZE,
                     "live diarize {}: not finished after {}s; finalize segments the system track",
                     base::utf8_lossy(m_id), deadline.count());
      // The late worker is told to give up but is not joined here; a later cancel() can still join
      // it, or the destructor lets it go.
      m_shared->flags.cancel = true;
      m_shared->wake();
      return false;
    }
    std::optional<LivePassResult> result;
    {
      std::lock_guard lock(m_shared->mutex);
      result = std::move(m_shared->result);
    }
    if (!result) return false;
    if (!live_chunks_unchanged(*result, session_folder)) {
      TAVIK_LOG_WARN(log_target::LIVE_DIARIZE,
                     "live diarize {}: chunk audio changed after the live pass; it is not used",
                     base::utf8_lossy(m_id));
      return false;
    }
    m_result = live_diarize_input(std::move(*result));
    return true;
  }

  // Waits at most until the deadline. True means the thread has ended and been joined, false that
  // it may still be running.
  bool cancel(std::chrono::steady_clock::time_point deadline) override {
    m_shared->flags.cancel = true;
    m_shared->wake();
    return join_until(deadline);
  }

  // Null until finish() has succeeded. The job owns the object, so the pointer is good only as
  // long as the job lives.
  const voiceprints::LiveDiarizeResult* live_result() const override { return m_result ? &*m_result : nullptr; }

 private:
  bool join_until(std::chrono::steady_clock::time_point deadline) {
    // std::thread::join has no time limit, so the done flag is awaited first. After it is set the
    // worker has almost nothing left to do, and the join is short.
    if (!m_shared->wait_done(deadline)) return false;
    if (m_thread.joinable()) m_thread.join();
    return true;
  }

  std::string m_id;
  std::shared_ptr<PassShared> m_shared;
  std::thread m_thread;
  std::optional<voiceprints::LiveDiarizeResult> m_result;
};

// A chunk's stream sits in in_progress while samples arrive and is replaced by an entry in
// finished at its end event. The first error stays and blocks further segmentation.
struct PassState {
  voiceprints::SegmentationModel& segmentation;
  std::map<std::uint32_t, voiceprints::SegmentationStream> in_progress{};
  std::map<std::uint32_t, LiveChunkSegments> finished{};
  std::optional<std::string> error{};
};

void segment_live_block(PassState& state, const LivePassFlags& flags, const CaptureEvent& event) {
  // The consumer cannot stop a poll that is under way, so after an error or a cancel the remaining
  // events are passed over.
  if (state.error || flags.cancel.load()) return;
  const std::uint32_t chunk = event.chunk_index;
  if (!event.end_of_chunk) {
    auto [at, made] = state.in_progress.try_emplace(chunk, voiceprints::new_segmentation_stream(1.0f));
    if (auto pushed = voiceprints::segmentation_push(at->second, state.segmentation, event.samples); !pushed) {
      state.error = pushed.error().to_string();
    }
    return;
  }
  // A chunk can end without a single sample, for example when its file did not open on the drain.
  // The fresh stream then still produces a finished entry with a length of 0.
  voiceprints::SegmentationStream stream = voiceprints::new_segmentation_stream(1.0f);
  if (auto found = state.in_progress.find(chunk); found != state.in_progress.end()) {
    stream = std::move(found->second);
    state.in_progress.erase(found);
  }
  // The end event's start is the chunk's frame count, so 48000 frames give a duration of 3.0 s.
  auto turns = voiceprints::segmentation_finish(std::move(stream), state.segmentation,
                                                static_cast<double>(event.start) / 16000.0);
  if (!turns) {
    state.error = turns.error().to_string();
    return;
  }
  state.finished[chunk] = LiveChunkSegments{std::move(turns->turns), std::move(turns->overlaps), event.start};
}

}  // namespace

// A turn from 1.2 s to 1.6 s lasts 400 ms and gets no key. One from 10.0 s to 21.5 s gets start
// 10000 and length 8000, as longer turns are cut to MAX_SPAN_MS.
std::optional<voiceprints::TurnEmbeddingKey> live_span_key(std::uint32_t chunk_index, double start_s, double end_s) {
  const std::uint32_t start_ms = to_ms(start_s);
  const std::uint32_t end_ms = to_ms(end_s);
  // The order test must come first: the subtraction is unsigned, and a reversed span would wrap to
  // a huge length.
  if (end_ms < start_ms || end_ms - start_ms < MIN_SPAN_MS) return std::nullopt;
  return voiceprints::TurnEmbeddingKey{chunk_index, start_ms, std::min(end_ms - start_ms, MAX_SPAN_MS)};
}

// Returns nullopt on cancel, on a segmentation error or on a read error while stopping. The models
// are borrowed and must outlive the call.
std::optional<LivePassResult> run_live_diarize(const std::filesystem::path& session_root, LivePassFlags& flags,
                                               voiceprints::SegmentationModel& segmentation,
                                               voiceprints::EmbeddingModel& encoder,
                                               const std::function<void()>& park) {
  LiveCaptureReader reader(session_root, CaptureFile::System);
  PassState state{.segmentation = segmentation};
  std::set<voiceprints::TurnEmbeddingKey> tried;
  voiceprints::TurnEmbeddingCache embeddings;
  for (;;) {
    if (flags.cancel.load()) return std::nullopt;
    // Read once per round so that draining and leaving rest on the same value. A stop that arrives
    // during the poll is handled in the next round, with a full drain.
    const bool stopping = flags.stop.load();
    auto polled = read_live_capture(reader, stopping,
                                    [&](const CaptureEvent& event) { segment_live_block(state, flags, event); });
    if (state.error) {
      TAVIK_LOG_WARN(log_target::LIVE_DIARIZE, "live diarize: segmentation failed: {}", *state.error);
      return std::nullopt;
    }
    if (!polled) {
      if (stopping) {
        TAVIK_LOG_WARN(log_target::LIVE_DIARIZE, "live diarize: reading the recording failed at Stop: {}",
                       polled.error().to_string());
        return std::nullopt;
      }
      // While recording, a failed poll is only logged: the reader keeps its positions and the next
      // round tries again.
      TAVIK_LOG_DEBUG(log_target::LIVE_DIARIZE, "live diarize: poll: {}", polled.error().to_string());
    }
    struct Span {
      std::uint32_t chunk;
      voiceprints::TurnSpan turn;
    };
    std::vector<Span> spans;
    for (const auto& [chunk, segments] : state.finished) {
      for (const auto& turn : segments.turns) spans.push_back({chunk, turn});
    }
    for (const auto& [chunk, stream] : state.in_progress) {
      // Turns of unfinished chunks are embedded as well, which spreads the work over the recording
      // instead of leaving it for the end.
      for (const auto& turn : voiceprints::turns_so_far(stream.tally).turns) spans.push_back({chunk, turn});
    }
    for (const auto& span : spans) {
      if (flags.cancel.load()) return std::nullopt;
      const auto key = live_span_key(span.chunk, span.turn.start_s, span.turn.end_s);
      // Keys are remembered even if the embedding fails, so a span is tried only once. A growing
      // turn makes new keys: 4.0 to 6.0 s and 4.0 to 6.5 s are embedded separately. From 8 s on
      // its key stays the same if its start does.
      if (!key || !tried.insert(*key).second) continue;
      // The file the reader followed for this chunk: the audio the turn
      // was found in, so the embedding belongs to what its key names.
      const auto file = std::ranges::find(reader.files(), span.chunk, &OpenCapture::chunk_index);
      if (file == reader.files().end()) continue;
      if (auto embedding = diarization::embed_span(file->path, key->start_ms, key->length_ms, encoder)) {
        embeddings[*key] = std::move(*embedding);
      }
    }
    if (stopping) {
      // A drain that succeeds marks the open files finished, so this normally returns after one
      // draining round, also when the recording has no chunks.
      if (reader.all_finished()) return LivePassResult{std::move(embeddings), std::move(state.finished)};
      continue;
    }
    park();
  }
}

// Compares frame counts, not audio content. An unreadable manifest counts as changed.
bool live_chunks_unchanged(const LivePassResult& result, const std::filesystem::path& session_root) {
  auto text = sealfile::read_session_file_text(session_root / "manifest.json");
  if (!text) return false;
  auto manifest = recording::parse_session_manifest(*text);
  if (!manifest) return false;
  for (const auto& chunk : manifest->chunks) {
    const auto length =
        capture_file_length(session_store::resolve_session_path(session_root, chunk.system_wav_relative));
    // A chunk whose system file cannot be opened now has no length to compare and does not reject
    // the result.
    if (!length) continue;
    const auto seen = result.finished.find(chunk.index);
    // A readable chunk the pass did not finish, or one with another length, such as 50000 frames
    // now against 48000 heard, rejects the whole result.
    if (seen == result.finished.end() || seen->second.samples != *length) return false;
  }
  return true;
}

// Takes the result by value and moves its parts out. The sample counts are not carried over, so
// live_chunks_unchanged has to run before this.
voiceprints::LiveDiarizeResult live_diarize_input(LivePassResult result) {
  voiceprints::LiveDiarizeResult input;
  input.embedding_cache = std::move(result.embeddings);
  for (auto& [chunk, segments] : result.finished) {
    input.system_turns[chunk] = std::move(segments.turns);
    input.system_overlaps[chunk] = std::move(segments.overlaps);
  }
  return input;
}

bool start_live_pass(std::string_view session_id, LivePassBody body, std::chrono::milliseconds park_limit) {
  finalize::take_live_diarize_result(session_id);
  auto shared = std::make_shared<PassShared>(park_limit);
  const std::string id(session_id);
  std::thread thread;
  try {
    // The thread can outlive this call, so it captures its own copy of the id and a shared
    // reference to the state, not the session_id view.
    thread = std::thread([shared, id, body = std::move(body)] {
      base::set_current_thread_name("live-diarize");
      std::optional<LivePassResult> result;
      // An exception leaving a thread's function would terminate the process. Here it is logged
      // and the run ends without a result.
      try {
        result = body(shared->flags, [&] { shared->park(); });
      } catch (const std::exception& error) {
        TAVIK_LOG_WARN(log_target::LIVE_DIARIZE, "live diarize {}: worker ended: {}", base::utf8_lossy(id),
                       error.what());
      }
      if (!result && !shared->flags.cancel.load()) {
        TAVIK_LOG_INFO(log_target::LIVE_DIARIZE, "live diarize {}: no live turns; finalize segments the system track",
                       base::utf8_lossy(id));
      }
      {
        // Result and done change under one lock, so a waiter that sees done also sees the result.
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done = true;
      }
      shared->changed.notify_all();
    });
  } catch (const std::system_error& error) {
    TAVIK_LOG_WARN(log_target::LIVE_DIARIZE, "live diarize {}: worker did not start: {}", base::utf8_lossy(id),
                   error.what());
    // No job has been registered at this point, so finalize has nothing to wait for.
    return false;
  }
  // The worker may already be done by now. That is no problem, because done is a stored flag and
  // not just a notification.
  finalize::register_live_diarize_job(session_id, std::make_shared<LivePassJob>(id, shared, std::move(thread)));
  return true;
}

void spawn_live_diarize(std::string_view session_id, const std::filesystem::path& session_root) {
  (void)start_live_pass(session_id, [session_root](LivePassFlags& flags, const std::function<void()>& park)
                                        -> std::optional<LivePassResult> {
    // This and the loading of both models run on the worker thread, so the caller does not wait
    // for them.
    transcript::lower_thread_priority();
    auto segmentation = voiceprints::load_segmentation_model();
    if (!segmentation) {
      TAVIK_LOG_WARN(log_target::LIVE_DIARIZE, "live diarize: segmentation model: {}",
                     segmentation.error().to_string());
      return std::nullopt;
    }
    auto encoder = voiceprints::load_embedding_model(true);
    if (!encoder) {
      TAVIK_LOG_WARN(log_target::LIVE_DIARIZE, "live diarize: speaker encoder: {}", encoder.error().to_string());
      return std::nullopt;
    }
    return run_live_diarize(session_root, flags, *segmentation, *encoder, park);
  });
}

}  // namespace tavik::live_names
