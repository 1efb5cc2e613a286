/*
 * Gathers, for each cluster label, the turns of a track that hold enough voiced audio to listen
 * to, and ranks the isolated ones. spans_by_cluster reads the audio and stores length, loudness
 * and gate in each span, so top_isolated_spans can choose without touching the files.
 */
#include "cluster_spans.h"

#include <algorithm>

#include "audio_units.h"
#include "score_order.h"
#include "tavik/diarization/session_readers.h"
#include "tavik/diarization/voiced_span.h"

namespace tavik::diarization {

namespace {

constexpr std::uint32_t MIN_SPAN_MS = 200;
constexpr std::uint32_t MIN_TOP_VOICED_MS = 1000;

}  // namespace

SpanMap spans_by_cluster(const TrackAnalysis& analysis, const std::vector<std::optional<std::uint32_t>>& labels) {
  SpanMap map;
  // One speech gate per file, measured when the first turn that needs it comes up, since many
  // turns can share a file.
  std::map<std::size_t, float> gates;
  const std::size_t labelled = std::min(labels.size(), analysis.turns.size());
  for (std::size_t i = 0; i < labelled; ++i) {
    if (!labels[i]) continue;
    // Makes the entry before the filters below can skip the turn; this is how a label without
    // listenable audio still gets an empty list.
    std::vector<ClusterSpan>& spans = map[*labels[i]];
    const TrackTurn& turn = analysis.turns[i];
    if (turn.isolation == TurnIsolation::Unknown || turn.window_ms < MIN_SPAN_MS) continue;
    if (turn.file >= analysis.files.size()) continue;
    const std::filesystem::path& path = analysis.files[turn.file].path;
    auto gate = gates.find(turn.file);
    if (gate == gates.end()) gate = gates.emplace(turn.file, wav_speech_floor(path)).first;
    const auto voiced = voiced_span_audio(path, turn.window_start_ms, turn.window_ms, gate->second);
    if (!voiced) continue;
    const auto voiced_ms = static_cast<std::uint32_t>(voiced->samples.size() / SAMPLES_PER_MS);
    if (voiced_ms < MIN_SPAN_MS) continue;
    spans.push_back({.path = path,
                     .turn = i,
                     .start_ms = turn.window_start_ms,
                     .length_ms = turn.window_ms,
                     .rms = voiced->rms,
                     .voiced_ms = voiced_ms,
                     .gate = gate->second,
                     .isolated = turn.isolation == TurnIsolation::Isolated});
  }
  return map;
}

std::vector<std::size_t> top_isolated_spans(const std::vector<ClusterSpan>& spans, std::size_t n) {
  std::vector<std::size_t> chosen;
  std::vector<float> weights(spans.size());
  for (std::size_t p = 0; p < spans.size(); ++p) {
    if (!spans[p].isolated || spans[p].voiced_ms < MIN_TOP_VOICED_MS) continue;
    chosen.push_back(p);
    // 4000 ms at 0.05 weigh 200 and go before 1500 ms at 0.1, which weigh 150. Weights are stored
    // by span position, because the sort compares positions.
    weights[p] = static_cast<float>(spans[p].voiced_ms) * spans[p].rms;
  }
  // Stable: equal weights keep list order.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](std::size_t a, std::size_t b) { return ranks_before(weights[a], weights[b]); });
  if (chosen.size() > n) chosen.resize(n);
  return chosen;
}

}  // namespace tavik::diarization
