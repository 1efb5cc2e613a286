// Session diarization's write-back: the grouping's speakers into the
// transcript, the manifest, speakers.json and a new diarization run, then
// the mixed-voice check over every cluster. The embedding model the check
// needs is loaded before anything is written.

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "carried_labels.h"
#include "diarize_grouping.h"
#include "embedding_means.h"
#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/diarization/cluster_clips.h"
#include "tavik/diarization/speaker_segments.h"
#include "tavik/diarization/voice_cluster_checks.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/session_transcript_io.h"
#include "tavik/recording/manifest_changes.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/session_store/speakers_file.h"

namespace tavik::diarization {
namespace {

using RenumberMap = std::map<std::uint32_t, std::uint32_t>;

// How long a clip must be for the mixed-voice check to listen to it: 1 s.
constexpr std::size_t MIN_CHECK_SAMPLES = 16000;
// The length asked for, not guaranteed: a cluster with little isolated speech gives a shorter
// clip, down to none.
constexpr std::uint32_t CHECK_CLIP_MS = 30000;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  // Widened before adding: 4294967000 + 500 would wrap to 204 in 32 bits and gives 4294967295
  // here.
  const std::uint64_t sum = std::uint64_t{a} + b;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

DiarizeError store_error(const session_store::RecordingError& error) {
  return DiarizeError::recording(error.to_string());
}

// True as soon as one turn of one track has a cluster; empty records or assignments give false.
bool anything_assigned(const std::vector<TrackRecord>& records) {
  return std::ranges::any_of(records, [](const TrackRecord& record) {
    return std::ranges::any_of(record.assignments, [](const auto& cluster) { return cluster.has_value(); });
  });
}

// Final ids consecutive from the smallest new id, in side order, for the
// sides that landed on a segment.
RenumberMap renumber_sides(const DiarizeGrouping& grouping) {
  SideSet targeted;
  // Only the sides that were grouped are searched, so speakers on a side left alone do not count
  // as present.
  for (const SideSpeakers& target : grouping.targets) (target.mic ? targeted.mic : targeted.system) = true;
  const std::vector<std::uint32_t> on_segments = track_speaker_ids(grouping.transcript.chunks, targeted);
  const std::set<std::uint32_t> present(on_segments.begin(), on_segments.end());
  RenumberMap map;
  if (grouping.sides.empty()) return map;
  // The smallest id over all sides, even one that reached no segment. With sides 3, 4 and 5 where
  // 4 is absent, 3 stays 3 and 5 becomes 4; if 3 were absent instead, 4 and 5 would become 3 and
  // 4.
  const std::uint32_t base =
      std::ranges::min(grouping.sides, {}, [](const auto& side) { return side.first; }).first;
  for (const auto& [id, side] : grouping.sides) {
    if (present.contains(id)) map.emplace(id, base + static_cast<std::uint32_t>(map.size()));
  }
  return map;
}

// Gathers each final cluster's listening windows over all records. Clusters that renumber_sides
// left out are dropped, and the ordered map makes the spans come out by ascending id, each with
// its windows in record and turn order.
std::vector<recording::ClusterSampleSpan> sample_windows(const std::vector<TrackRecord>& records,
                                                         const RenumberMap& map) {
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> windows;
  for (const TrackRecord& record : records) {
    const std::size_t count = std::min(record.analysis.turns.size(), record.assignments.size());
    for (std::size_t i = 0; i < count; ++i) {
      const TrackTurn& turn = record.analysis.turns[i];
      const auto& cluster = record.assignments[i];
      if (!cluster || turn.isolation == TurnIsolation::Unknown) continue;
      const auto final_id = map.find(*cluster);
      if (final_id == map.end()) continue;
      // The window start counts from the turn's offset: offset 60000, start 2000 and length 3000
      // give the window 62000 to 65000.
      const std::uint32_t start = saturating_add(turn.offset_ms, turn.window_start_ms);
      windows[final_id->second].emplace_back(start, saturating_add(start, turn.window_ms));
    }
  }
  std::vector<recording::ClusterSampleSpan> spans;
  for (auto& [id, list] : windows) spans.push_back({id, std::move(list)});
  return spans;
}

// Counts over the renumbered ids, so it must be given the finished map. Without a counted side
// each surviving speaker counts; otherwise only the assignments of that side are looked at, and
// the set counts a repeated id once.
std::uint32_t count_found_speakers(const DiarizeGrouping& grouping, const RenumberMap& map) {
  if (grouping.count_side == CountSide::None) return static_cast<std::uint32_t>(map.size());
  std::vector<SideAssignments> sides;
  for (const TrackRecord& record : grouping.records) sides.push_back({record.mic, record.assignments});
  const std::vector<std::uint32_t> found = mapped_speaker_values(std::span<const SideAssignments>(sides),
                                                                 grouping.count_side == CountSide::Mic, map);
  return static_cast<std::uint32_t>(std::set<std::uint32_t>(found.begin(), found.end()).size());
}

std::string mean_text(std::optional<float> value) {
  return value ? fmt::format("{:.3f}", *value) : std::string("n/a");
}

struct MixedCheck {
  std::vector<std::uint32_t> mixed;
  std::optional<float> separation;
};

// Every cluster listened to again over a clip of its cleanest speech; the
// new clusters that do not read as one voice.
MixedCheck check_mixed_voices(const DiarizeGrouping& grouping, voiceprints::EmbeddingModel& model,
                              const std::vector<std::uint32_t>& new_ids, const std::string& session_id) {
  // Kept clusters come first and new ones after them; the loop below relies on this order to tell
  // them apart by index.
  std::vector<std::uint32_t> checked(grouping.kept.begin(), grouping.kept.end());
  checked.insert(checked.end(), new_ids.begin(), new_ids.end());
  std::vector<std::vector<voiceprints::Embedding>> windows;
  for (const std::uint32_t id : checked) {
    // Takes isolated turns only, as speech near another speaker could make a single voice read as
    // mixed. The clip is built from the manifest and transcript on disk, so both must already hold
    // the new ids.
    auto clip = build_cluster_clip(grouping.folder, id, CHECK_CLIP_MS, true);
    if (clip && clip->pcm.size() >= MIN_CHECK_SAMPLES) {
      windows.push_back(clip_embeddings(clip->pcm, model));
    } else {
      // A cluster with no clip or too short a one still gets an empty entry, which keeps
      // windows[i] and checked[i] about the same cluster.
      windows.emplace_back();
    }
  }
  MixedCheck check;
  // Worked out once over kept and new clusters together, before any verdict, because each verdict
  // below is measured against it.
  check.separation = closest_cluster_similarity(windows);
  // Starts after the kept clusters: they take part in the separation but are not judged or marked
  // here.
  for (std::size_t i = grouping.kept.size(); i < checked.size(); ++i) {
    if (is_single_voice(windows[i], grouping.split_floor, check.separation)) continue;
    check.mixed.push_back(checked[i]);
    // The split only feeds the log line; the segments keep their speaker.
    const auto split = split_mixed_cluster(windows[i], grouping.split_floor, check.separation);
    TAVIK_LOG_INFO(LOG_TARGET,
                   "diarize: cluster {} reads mixed — {} window(s), within cosine {}, floor {:.2f}, separation {}, "
                   "split {}",
                   checked[i], windows[i].size(), mean_text(mean_within(windows[i])), grouping.split_floor,
                   mean_text(check.separation),
                   split ? fmt::format("{}+{}", split->first.size(), split->second.size()) : std::string("none"));
  }
  if (!check.mixed.empty()) {
    TAVIK_LOG_INFO(LOG_TARGET, "diarize {}: cluster(s) [{}] do not read as one clear voice", session_id,
                   fmt::join(check.mixed, ", "));
  }
  return check;
}

DiarizeError write_error(const finalize::FinalizeError& error) {
  // A configuration failure keeps its kind for the caller; any other kind is reported as an io
  // error.
  if (error.kind() == finalize::FinalizeErrorKind::Config) return DiarizeError::config(error.text());
  return DiarizeError::io(error.text());
}

}  // namespace

// The answer for a run that labels nothing: it still reports how many segments were seen, and the
// other fields keep their defaults.
DiarizeOutcome empty_outcome(std::uint32_t segments_seen) {
  DiarizeOutcome outcome;
  outcome.segments_seen = segments_seen;
  return outcome;
}

// Takes the grouping by value because it rewrites the transcript and may load the model into it.
// The order matters: settle the labels in memory, load the model, write manifest, speakers, run
// and transcript under the transcript lock, then listen to the stored result and record the mixed
// marks.
DiarizeResult<DiarizeOutcome> write_diarization(DiarizeGrouping grouping, const std::string& session_id) {
  // Leaves before any change when the full path gave no turn a cluster, so the session's earlier
  // speakers stay.
  if (grouping.full_path && !anything_assigned(grouping.records)) return empty_outcome(grouping.segments_seen);
  // The speakers as they were, to tell which new clusters are voices the
  // user already named.
  const transcript::SessionTranscript before = grouping.transcript;
  apply_speaker_turns(grouping.transcript, grouping.targets);
  // Must sit between the two calls around it: apply_speaker_turns puts the grouping's ids on the
  // segments, renumber_sides reads which of them arrived, and remap_speaker_ids replaces them with
  // the final ones.
  const RenumberMap map = renumber_sides(grouping);
  std::uint32_t labelled = 0;
  remap_speaker_ids(grouping.transcript.chunks, grouping.targets, map, labelled);
  // Nothing has been written yet, so a grouping that reached no segment leaves the files as they
  // were.
  if (labelled == 0) return empty_outcome(grouping.segments_seen);
  // The mixed-voice marks must follow the new speakers: without the model
  // they would stand on clusters whose ids now name other voices, so a
  // model that will not load fails the run before anything is written.
  if (!grouping.model) {
    auto loaded = voiceprints::load_embedding_model(true);
    if (!loaded) return std::unexpected(voiceprint_model_error(loaded.error()));
    grouping.model.emplace(std::move(*loaded));
  }

  recording::DiarizationResult result;
  result.current_clusters = grouping.kept;
  if (grouping.full_path) result.spans = sample_windows(grouping.records, map);
  std::optional<std::uint32_t> found;
  // Stays empty when the run has no count source, which tells an uncounted run from one that found
  // 0 speakers.
  if (grouping.count_source) found = count_found_speakers(grouping, map);
  std::vector<std::uint32_t> new_ids;
  for (const auto& [id, side] : grouping.sides) {
    const auto final_id = map.find(id);
    // A side whose speaker reached no segment has no final id and is recorded nowhere.
    if (final_id == map.end()) continue;
    new_ids.push_back(final_id->second);
    result.sides.push_back({final_id->second, side});
  }
  result.source = grouping.count_source;
  result.requested = grouping.requested_count;
  result.found = found;
  const std::vector<std::uint32_t> kept(grouping.kept.begin(), grouping.kept.end());
  const transcript::ChunkOffsets offsets = finalize::session_chunk_offsets(grouping.folder);
  // Compares the transcript before and after relabelling. Both take the same offsets because only
  // the speakers changed, not the timing.
  const std::vector<transcript::SpeakerMatch> heard_again =
      transcript::matching_speakers(before, offsets, grouping.transcript, offsets);
  std::vector<recording::SpeakerLabel> carried;
  {
    // From the check to the write no other writer may replace the
    // transcript: what was grouped is what gets written.
    const auto transcript_lock = finalize::lock_session_transcript(grouping.folder);
    // Tested under the lock and before the first write, so a transcript that changed since it was
    // grouped ends the run with nothing replaced.
    if (auto unchanged = check_transcript_unchanged(grouping.folder, grouping.transcript_path,
                                                    grouping.transcript_text);
        !unchanged) {
      return std::unexpected(unchanged.error());
    }
    auto manifest = session_store::update_manifest_at(grouping.folder, [&](recording::SessionManifest& m) {
      // Must run before apply_diarization_result, which replaces clusters and the labels they had.
      // Reading the labels inside the update takes them from the manifest being changed, not from
      // an earlier copy.
      carried = labels_heard_again(m, heard_again, grouping.kept, new_ids);
      recording::apply_diarization_result(m, result);
      // Added only after the result is applied, so that the carried names land beside the new
      // clusters instead of being replaced with the old ones.
      m.speaker_map.insert(m.speaker_map.end(), carried.begin(), carried.end());
    });
    if (!manifest) return std::unexpected(store_error(manifest.error()));
    if (auto retained = session_store::retain_speakers(grouping.folder, kept); !retained) {
      return std::unexpected(store_error(retained.error()));
    }
    auto run = session_store::start_diarization_run(grouping.folder, kept);
    if (!run) return std::unexpected(store_error(run.error()));
    if (!carried.empty()) {
      // The new run names them too, as naming a speaker by hand does.
      const session_store::SessionMetaLock meta_lock = session_store::lock_session_meta();
      for (const recording::SpeakerLabel& label : carried) {
        if (auto named = session_store::set_speaker_name_locked(grouping.folder, *run, label.cluster_id,
                                                                label.display_name, label.contact_id,
                                                                session_store::now_unix_seconds());
            !named) {
          return std::unexpected(store_error(named.error()));
        }
        TAVIK_LOG_INFO(LOG_TARGET, "diarize {}: cluster {} keeps the name the user gave it", session_id,
                       label.cluster_id);
      }
    }
    // Still under the transcript lock, so the text compared above is the one being replaced.
    if (auto written = finalize::write_transcript_file(grouping.transcript_path, grouping.transcript); !written) {
      return std::unexpected(write_error(written.error()));
    }
  }

  DiarizeOutcome outcome{.count = found,
                         .speakers = new_ids.empty() ? 0 : *std::ranges::max_element(new_ids) + 1,
                         .clustered = static_cast<std::uint32_t>(new_ids.size()),
                         .segments_labeled = labelled,
                         .segments_seen = grouping.segments_seen,
                         .count_source = grouping.count_source};

  // Runs after the transcript is written and its lock released, since the clips are built from the
  // stored files. The model is present by now: it was loaded above if the grouping brought none.
  const MixedCheck check = check_mixed_voices(grouping, *grouping.model, new_ids, session_id);
  recording::LoadedSession session{.manifest = {}, .folder = grouping.folder};
  auto marked = session_store::through_manifest_layer(grouping.folder, [&] {
    return recording::rewrite_manifest_for_speakers(session, grouping.kept, check.mixed, check.separation);
  });
  // Unlike the rendering below, a failure to store the marks fails the run, even though the new
  // speakers are already written.
  if (!marked) return std::unexpected(store_error(marked.error()));
  // The rendered text is made from the transcript already stored, so a failure here is logged and
  // the run still succeeds.
  if (auto rendered = finalize::render_transcript_md(grouping.folder, grouping.transcript); !rendered) {
    TAVIK_LOG_WARN(LOG_TARGET, "rerender after diarize for {}: {}", session_id, rendered.error().display());
  }
  return outcome;
}

}  // namespace tavik::diarization
