#pragma once
// The listenable pieces of each cluster of a track, as regrouping's second
// stage reads them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "tavik/diarization/track_analysis.h"

namespace tavik::diarization {

struct ClusterSpan {
  std::filesystem::path path;  // the chunk file
  std::size_t turn = 0;        // the turn's position in the analysis
  std::uint32_t start_ms = 0;  // the turn's listening window
  std::uint32_t length_ms = 0;
  float rms = 0.0f;               // loudness of the window's voiced audio
  std::uint32_t voiced_ms = 0;    // its length (samples / 16)
  float gate = 0.0f;              // the file's speech gate
  bool isolated = false;
};

// Cluster number (ascending) to its spans in turn order; every label in use
// has an entry, possibly empty.
using SpanMap = std::map<std::uint32_t, std::vector<ClusterSpan>>;

// Spans of the labelled turns whose isolation is known, whose window is 200
// ms or longer and holds 200 ms of voiced audio or more. A turn naming a
// file outside the analysis' list is passed over.
SpanMap spans_by_cluster(const TrackAnalysis& analysis, const std::vector<std::optional<std::uint32_t>>& labels);

// Positions of at most n isolated spans with 1 s of voiced audio or more,
// by voiced × rms (highest first, NaN last, equal weights in list order).
std::vector<std::size_t> top_isolated_spans(const std::vector<ClusterSpan>& spans, std::size_t n);

}  // namespace tavik::diarization
