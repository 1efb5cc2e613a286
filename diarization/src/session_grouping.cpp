// Session diarization's grouping stage: from the call to the decision of
// which side gets which clusters (DiarizeGrouping), nothing written yet.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>

#include "diarize_grouping.h"
#include "embedding_means.h"
#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/diarization/session_readers.h"
#include "tavik/diarization/speaker_regrouping.h"
#include "tavik/diarization/speaker_segments.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/voiceprints/diarize_scope.h"
#include "tavik/voiceprints/diarize_speakers_env.h"
#include "tavik/voiceprints/match_threshold.h"
#include "tavik/voiceprints/voice_model_check.h"

namespace tavik::diarization {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using recording::Side;
using voiceprints::DiarizeScope;

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Gaps are not filled: ids 0 and 2 give 3, and an empty set gives 0.
std::uint32_t after_highest(const std::set<std::uint32_t>& ids) { return ids.empty() ? 0 : *ids.rbegin() + 1; }

// The count forced for this run: the request's (0 counts as absent), else
// the environment's.
std::optional<std::uint32_t> typed_count(std::optional<std::uint32_t> requested) {
  const std::optional<std::uint64_t> value = voiceprints::read_diarize_speakers_env(requested);
  if (!value) return std::nullopt;
  // Larger values stop at the 32-bit maximum; a plain cast would turn 4294967296 into 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, std::numeric_limits<std::uint32_t>::max()));
}

bool has_side_segments(const std::vector<transcript::ChunkTranscript>& chunks, bool mic_side) {
  return !side_segment_positions(chunks, mic_side).empty();
}

// Turn i of the record, when assigned, goes to its chunk's list.
TurnsByPosition spans_by_position(const TrackRecord& record) {
  TurnsByPosition map;
  const std::size_t count = std::min(record.analysis.turns.size(), record.assignments.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::uint32_t>& cluster = record.assignments[i];
    const TrackTurn& turn = record.analysis.turns[i];
    // Turns without a cluster are dropped, as are those whose file index lies past the file list,
    // which would read out of range on the next line.
    if (!cluster || turn.file >= record.analysis.files.size()) continue;
    map[record.analysis.files[turn.file].position].push_back(SpeakerTurn{turn.start_ms, turn.end_ms, *cluster});
  }
  for (auto& [position, turns] : map) {
    // End and speaker break ties on the start, so the order depends on the turns' values and not
    // on the order they were found in.
    std::ranges::sort(turns, [](const SpeakerTurn& a, const SpeakerTurn& b) {
      return std::tie(a.start_ms, a.end_ms, a.speaker) < std::tie(b.start_ms, b.end_ms, b.speaker);
    });
  }
  return map;
}

// The enrolled voice a turn's embedding matches: the best score at the
// threshold or above, the earlier voice on equal scores.
std::optional<std::size_t> matched_voice(const voiceprints::Embedding& embedding,
                                         const std::vector<std::vector<voiceprints::Embedding>>& voices,
                                         float threshold) {
  std::optional<std::size_t> best;
  float best_score = 0.0f;
  for (std::size_t v = 0; v < voices.size(); ++v) {
    std::optional<float> score;
    for (const voiceprints::Embedding& vector : voices[v]) {
      // A voice may have several vectors and scores as its best one. A vector of another length
      // counts as 0.
      keep_max(score, vector.size() == embedding.size() ? voiceprints::dot_product(vector, embedding) : 0.0f);
    }
    // A voice without vectors has no score and cannot match. Dropping NaN here also keeps
    // best_score an ordinary number for the comparison below.
    if (!score || std::isnan(*score) || !(*score >= threshold)) continue;
    if (!best || *score > best_score) {
      best = v;
      best_score = *score;
    }
  }
  return best;
}

std::uint32_t embedded_turns(const TrackAnalysis& analysis) {
  return static_cast<std::uint32_t>(
      std::ranges::count_if(analysis.turns, [](const TrackTurn& turn) { return turn.embedding.has_value(); }));
}

// Shifts the labels of assigned turns and leaves unassigned ones empty: with an offset of 3,
// cluster 0 becomes 3.
std::vector<std::optional<std::uint32_t>> offset_labels(const RegroupResult& result, std::uint32_t offset) {
  std::vector<std::optional<std::uint32_t>> labels = result.labels;
  for (auto& label : labels) {
    if (label) *label += offset;
  }
  return labels;
}

// The final cluster of each turn, per side; the list of a side that was not diarized stays empty.
struct Assigned {
  std::vector<std::optional<std::uint32_t>> system;
  std::vector<std::optional<std::uint32_t>> mic;
};

// New clusters numbered after every id the side left alone uses; with
// both sides diarized the system clusters come first.
Assigned regroup_sides(DiarizeGrouping& grouping, DiarizeScope scope, const RegroupResult& system,
                       const TrackAnalysis& mic_analysis, const RegroupOptions& mic_options,
                       voiceprints::EmbeddingModel& model, std::chrono::nanoseconds& split_time) {
  const auto& chunks = grouping.transcript.chunks;
  Assigned assigned;
  if (scope == DiarizeScope::Others) {
    // The microphone side keeps its speakers. If it uses only id 0, two system clusters become 1
    // and 2.
    grouping.kept = side_speaker_ids(chunks, true);
    const std::uint32_t offset = after_highest(grouping.kept);
    for (std::uint32_t k = 0; k < system.speaker_count; ++k) grouping.sides.emplace_back(k + offset, Side::Remote);
    assigned.system = offset_labels(system, offset);
    return assigned;
  }
  // Placed after the return above, so the microphone is not clustered when only the system side is
  // wanted.
  const RegroupResult mic = regroup_speakers(mic_analysis, mic_options, model, split_time);
  if (scope == DiarizeScope::Mic) {
    grouping.kept = side_speaker_ids(chunks, false);
    const std::uint32_t offset = after_highest(grouping.kept);
    for (std::uint32_t k = 0; k < mic.speaker_count; ++k) grouping.sides.emplace_back(k + offset, Side::Remote);
    assigned.mic = offset_labels(mic, offset);
    return assigned;
  }
  // Both sides get new clusters, so no ids are kept and numbering starts at 0: 2 system and 3
  // microphone clusters give 0 to 1 and 2 to 4.
  for (std::uint32_t k = 0; k < system.speaker_count; ++k) grouping.sides.emplace_back(k, Side::Remote);
  for (std::uint32_t k = 0; k < mic.speaker_count; ++k) grouping.sides.emplace_back(system.speaker_count + k, Side::Room);
  assigned.system = system.labels;
  assigned.mic = offset_labels(mic, system.speaker_count);
  return assigned;
}

// What both the fast paths and the full path start from. The typed and the expected count stay
// apart because they rank differently and are reported as different sources; neither the
// manifest's 0 nor a missing count is stored as expected.
struct Prepared {
  DiarizeGrouping grouping;
  recording::SessionManifest manifest;
  std::optional<std::uint32_t> typed;
  std::optional<std::uint32_t> manifest_expected;
  TrackChoice track = TrackChoice::Automatic;
};

// Gathers all inputs and fails before any audio is analysed if one is unusable. The embedding
// model file is checked even for runs that will take a fast path, since the write-back needs that
// model too.
DiarizeResult<Prepared> prepare(const DiarizeRequest& request) {
  Prepared prepared;
  DiarizeGrouping& grouping = prepared.grouping;
  grouping.folder = request.folder;
  const std::optional<fs::path> transcript_path = session_store::best_transcript_path(request.folder);
  if (!transcript_path) return std::unexpected(DiarizeError::config("no transcript to diarize"));
  grouping.transcript_path = *transcript_path;
  prepared.manifest = TRY(read_session_manifest_document(request.folder));
  // Read here and not through read_session_transcript_document, because the grouping carries the
  // raw text as well as the parsed document.
  auto text = sealfile::read_session_file_text(grouping.transcript_path);
  if (!text) return std::unexpected(DiarizeError::io(text.error().to_string()));
  auto document = transcript::parse_session_transcript(*text);
  if (!document) return std::unexpected(DiarizeError::config("parse transcript: " + document.error().to_string()));
  grouping.transcript_text = std::move(*text);
  grouping.transcript = std::move(*document);
  if (auto checked = voiceprints::check_model_file(voiceprints::embedding_model_path()); !checked) {
    return std::unexpected(voiceprint_model_error(checked.error()));
  }
  const recording::SessionManifest& manifest = prepared.manifest;
  // A phone_room recording is diarized on its microphone track whatever track the request names.
  prepared.track = manifest.recording_kind == "phone_room" ? TrackChoice::Mic : request.track;
  grouping.segments_seen =
      count_segments_to_diarize(grouping.transcript.chunks, prepared.track, manifest.single_local_speaker);
  prepared.typed = typed_count(request.requested);
  if (manifest.expected_speakers && *manifest.expected_speakers != 0) {
    prepared.manifest_expected = manifest.expected_speakers;
  }
  grouping.split_floor = split_floor_for_tolerance(request.voice_match_tolerance);
  return prepared;
}

// The two fast paths; true when one applied.
bool take_fast_path(Prepared& prepared, const DiarizeRequest& request, bool any_enrolled) {
  DiarizeGrouping& grouping = prepared.grouping;
  const auto& chunks = grouping.transcript.chunks;
  const bool single_local = prepared.manifest.single_local_speaker;
  const TrackChoice track = prepared.track;
  const bool system_speech = has_side_segments(chunks, false);

  std::optional<std::uint32_t> remote_count = prepared.typed;
  // With enrolled voices the manifest's count alone does not settle it: an expected count of 1
  // then goes on to the full path, where the voices heard are weighed as well. A typed 1 still
  // qualifies.
  if (!remote_count && !any_enrolled) remote_count = prepared.manifest_expected;
  // An absent count compares unequal to 1, so this path needs an explicit single speaker.
  if (remote_count == 1u && (track == TrackChoice::Others || track == TrackChoice::Automatic) && single_local &&
      system_speech) {
    TAVIK_LOG_INFO(LOG_TARGET, "diarize {}: 1-speaker fast path (no embedding)", request.session_id);
    grouping.kept = side_speaker_ids(chunks, true);
    const std::uint32_t id = after_highest(grouping.kept);
    grouping.sides = {{id, Side::Remote}};
    grouping.targets = {SideSpeakers{false, id}};
    grouping.count_source = prepared.typed ? CountSource::Typed : CountSource::Expected;
    return true;
  }
  if ((track != TrackChoice::Mic && track != TrackChoice::Automatic) || !single_local) return false;
  // Unlike the path above, this one also accepts having no count: a single local speaker and no
  // system speech are enough. Only a count other than 1 rules it out.
  const std::optional<std::uint32_t> solo_count = prepared.typed ? prepared.typed : prepared.manifest_expected;
  if (solo_count && *solo_count != 1) return false;
  if (system_speech || !has_side_segments(chunks, true)) return false;
  TAVIK_LOG_INFO(LOG_TARGET, "diarize {}: solo mic fast path (no embedding)", request.session_id);
  // No system segments means no speaker ids to step over, so the id can be 0.
  grouping.sides = {{0, Side::Room}};
  grouping.targets = {SideSpeakers{true, std::uint32_t{0}}};
  // With neither count given, the source stays empty.
  if (prepared.typed) {
    grouping.count_source = CountSource::Typed;
  } else if (prepared.manifest_expected) {
    grouping.count_source = CountSource::Expected;
  }
  return true;
}

// An explicit track choice is followed as it is. Automatic looks at the system turns: with a
// single local speaker, one turn of 500 ms or more selects Others, while turns of 300 and 499 ms
// select Mic.
DiarizeScope resolve_scope(TrackChoice track, bool single_local, const TrackAnalysis& system) {
  switch (track) {
    case TrackChoice::Others: return DiarizeScope::Others;
    case TrackChoice::Mic: return DiarizeScope::Mic;
    case TrackChoice::Both: return DiarizeScope::Both;
    case TrackChoice::Automatic: break;
  }
  if (!single_local) return DiarizeScope::Both;
  const bool long_turn =
      std::ranges::any_of(system.turns, [](const TrackTurn& turn) { return turn.end_ms - turn.start_ms >= 500; });
  return long_turn ? DiarizeScope::Others : DiarizeScope::Mic;
}

// Segments the tracks, embeds their turns, chooses a speaker count, then clusters. The system
// track goes first because an automatic scope depends on its turns, and the count must be settled
// before clustering since it sets the options there.
DiarizeResult<void> full_path(Prepared& prepared, const DiarizeRequest& request) {
  DiarizeGrouping& grouping = prepared.grouping;
  const recording::SessionManifest& manifest = prepared.manifest;
  const auto& chunks = grouping.transcript.chunks;
  grouping.full_path = true;
  // Checked only now because the fast paths do not use segmentation.
  if (auto checked = voiceprints::check_model_file(voiceprints::segmentation_model_path()); !checked) {
    return std::unexpected(voiceprint_model_error(checked.error()));
  }
  const auto t0 = Clock::now();
  DiarizeContext context{request.folder, grouping.transcript, manifest, request.live, std::nullopt};
  TrackAnalysis system;
  // For a microphone-only run the system analysis stays empty, and the steps below then work on
  // zero turns.
  if (prepared.track != TrackChoice::Mic) system = TRY(diarize_track(context, TrackSide::System));
  const DiarizeScope scope = resolve_scope(prepared.track, manifest.single_local_speaker, system);
  TrackAnalysis mic;
  mic.track = TrackSide::Mic;
  if (scope != DiarizeScope::Others) mic = TRY(diarize_track(context, TrackSide::Mic));
  // Segmentation is finished for both tracks, so what the context holds for it is released before
  // the embedding model is loaded.
  context.segmentation.reset();
  const auto segmentation_time = Clock::now() - t0;

  const auto t1 = Clock::now();
  auto loaded = voiceprints::load_embedding_model(true);
  if (!loaded) return std::unexpected(voiceprint_model_error(loaded.error()));
  // Kept in the grouping so the write-back can use it without loading it again. The reference
  // below points into the grouping and must not be used once that is moved.
  grouping.model.emplace(std::move(*loaded));
  voiceprints::EmbeddingModel& model = *grouping.model;
  // Only the system track can draw on the live pass's cache; the microphone turns are embedded
  // without one.
  const std::size_t hits =
      embed_track_turns(system, model, request.live ? &request.live->embedding_cache : nullptr);
  embed_track_turns(mic, model, nullptr);
  const std::uint32_t system_embedded = embedded_turns(system);
  if (request.live) {
    TAVIK_LOG_INFO(LOG_TARGET, "diarize {}: {} of {} system turn embedding(s) came from the live pass",
                   request.session_id, hits, system_embedded);
  }
  const auto embedding_time = Clock::now() - t1;

  // With both sides in scope the count normally applies to the system track, but one without any
  // embedding gives nothing to count, so the microphone takes its place.
  const bool count_on_mic =
      scope == DiarizeScope::Mic || (scope == DiarizeScope::Both && system_embedded == 0);
  grouping.count_side = count_on_mic ? CountSide::Mic : CountSide::System;
  const TrackAnalysis& counted = count_on_mic ? mic : system;

  const float threshold = voiceprints::voiceprint_threshold();
  std::vector<CoverageEntry> coverage_entries;
  for (const TrackTurn& turn : counted.turns) {
    // Turns without an embedding are left out of the coverage, while embedded turns that match
    // nobody still go in, with no voice.
    if (!turn.embedding) continue;
    coverage_entries.push_back({turn.end_ms - turn.start_ms, matched_voice(*turn.embedding, request.enrolled, threshold)});
  }
  const VoiceCoverage coverage = enrolled_voice_coverage(coverage_entries);
  std::uint32_t attendees = 0;
  for (const auto& attendee : manifest.attendees) {
    // The microphone counts every attendee and the system track only those with the role Other: of
    // 3 attendees with 2 in that role, the hints get 3 or 2. A total of 0 is passed on as no hint.
    if (count_on_mic || attendee.role == recording::AttendeeRole::Other) ++attendees;
  }
  CountHints hints{.typed = prepared.typed,
                   .coverage = coverage,
                   .expected = prepared.manifest_expected,
                   .attendees = attendees != 0 ? std::optional(attendees) : std::nullopt};
  const CountChoice choice = choose_speaker_count(hints, counted.turns);
  grouping.count_source = choice.source;
  const bool firm = choice.source == CountSource::Typed || choice.source == CountSource::Voiceprints ||
                    choice.source == CountSource::Expected;
  // Keeps merging from going below a firm count. For other sources only the enrolled voices heard
  // set the limit: a count of 4 with 2 such voices allows merging down to 2, but a typed 4 stops
  // at 4.
  const std::uint32_t merge_floor = firm ? choice.count : std::max(coverage.voices, 1u);
  // Set only for a count somebody stated; one from voiceprints is firm but was not requested.
  if (choice.source == CountSource::Typed) grouping.requested_count = prepared.typed;
  if (choice.source == CountSource::Expected) grouping.requested_count = prepared.manifest_expected;
  TAVIK_LOG_INFO(LOG_TARGET,
                 "diarize {}: {} scope, {} speaker(s) on the {} from {} ({} enrolled voice(s) over {:.0f}% of the "
                 "speech), merge floor {}",
                 request.session_id, voiceprints::debug_diarize_scope(scope), choice.count,
                 count_on_mic ? "mic" : "system track", count_source_name(choice.source), coverage.voices,
                 coverage.share * 100.0f, merge_floor);

  // The local speaker's voice, taken from the microphone segments when there is just one such
  // speaker. It goes into the system side's options only and stays empty if no segment could be
  // embedded.
  std::optional<voiceprints::Embedding> anchor;
  if (manifest.single_local_speaker && scope != DiarizeScope::Mic && system_embedded > 0) {
    const SegmentEmbeddings local = embed_mic_segments(chunks, manifest.chunks, request.folder, model);
    std::vector<voiceprints::Embedding> vectors;
    for (const auto& [index, embedding] : local.embeddings) vectors.push_back(embedding);
    if (!vectors.empty()) anchor = normalized_sum(vectors);
  }

  const auto t2 = Clock::now();
  std::chrono::nanoseconds split_time{0};
  RegroupResult system_result;
  // Gives every turn an empty label for the case where regrouping is skipped, so labels and turns
  // have the same length either way.
  system_result.labels.assign(system.turns.size(), std::nullopt);
  if (scope != DiarizeScope::Mic) {
    // The chosen count describes one side. The other is regrouped without an expected count and
    // with a merge floor of 1.
    RegroupOptions options{.expected = count_on_mic ? std::nullopt : std::optional(choice.count),
                           .merge_floor = count_on_mic ? 1 : merge_floor,
                           .anchor = anchor,
                           .split_floor = grouping.split_floor};
    system_result = regroup_speakers(system, options, model, split_time);
  }
  const RegroupOptions mic_options{.expected = count_on_mic ? std::optional(choice.count) : std::nullopt,
                                   .merge_floor = count_on_mic ? merge_floor : 1,
                                   .anchor = std::nullopt,
                                   .split_floor = grouping.split_floor};
  Assigned assigned = regroup_sides(grouping, scope, system_result, mic, mic_options, model, split_time);
  // The split and merge time lies inside the measured span and is reported on its own: 5 s elapsed
  // with 3 s of it gives 2 s of clustering.
  const auto clustering = std::max(Clock::now() - t2 - split_time, Clock::duration::zero());
  TAVIK_LOG_INFO(LOG_TARGET,
                 "diarize {}: segmentation {:.1f}s, embedding {:.1f}s ({} turn(s)), clustering {:.1f}s, split/merge "
                 "{:.1f}s",
                 request.session_id, seconds(segmentation_time), seconds(embedding_time),
                 system_embedded + embedded_turns(mic), seconds(clustering), seconds(split_time));

  // Only sides in scope get a record, system first. The moves empty the analyses, so the turn
  // counts logged above had to be read before them.
  if (scope != DiarizeScope::Mic) grouping.records.push_back({false, std::move(system), std::move(assigned.system)});
  if (scope != DiarizeScope::Others) grouping.records.push_back({true, std::move(mic), std::move(assigned.mic)});
  for (const TrackRecord& record : grouping.records) {
    SideSpeakers target;
    target.mic = record.mic;
    // Copies the spans out by chunk position; the record itself stays whole for the write-back.
    target.speakers = spans_by_position(record);
    grouping.targets.push_back(std::move(target));
  }
  return {};
}

}  // namespace

// One lock for the whole process, created on first use. std::mutex is not recursive, so code
// running while it is held must not take it again.
std::mutex& speaker_model_lock() {
  static std::mutex lock;
  return lock;
}

// Runs one session from request to write-back: a fast path if one applies, otherwise the full
// path. An error in any step before the write-back returns at once, with nothing written.
DiarizeResult<DiarizeOutcome> diarize_session_core(const DiarizeRequest& request) {
  std::error_code ignored;
  // With an error code the check does not throw; a folder that cannot be examined is reported as
  // not found, like a missing one.
  if (!fs::is_directory(request.folder, ignored)) {
    return std::unexpected(DiarizeError::session_not_found(request.session_id));
  }
  // Taken before the transcript is read and held until the write-back returns, so two runs through
  // here cannot interleave and write over each other's result.
  const std::lock_guard model_lock(speaker_model_lock());
  Prepared prepared = TRY(prepare(request));
  // An enrolled voice without vectors can never match, so it does not count as enrolled here.
  const bool any_enrolled = std::ranges::any_of(request.enrolled, [](const auto& voice) { return !voice.empty(); });
  if (!take_fast_path(prepared, request, any_enrolled)) TRY(full_path(prepared, request));
  return write_diarization(std::move(prepared.grouping), request.session_id);
}

}  // namespace tavik::diarization
