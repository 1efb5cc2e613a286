/*
 * Builds a listening clip for one cluster, with an excerpt of what is said, and turns clip audio
 * into voice embeddings. The cluster's turns are sorted into isolated and overlapping ones,
 * windows are picked from them towards the target length, and the picked audio is read from the
 * chunk files and joined in turn order. Picks refer to turns by position, so the turn list must
 * stay as it is from picking to reading.
 */
#include "tavik/diarization/cluster_clips.h"

#include <algorithm>

#include "audio_units.h"
#include "embedding_slices.h"
#include "log_target.h"
#include "turn_isolation.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/diarization/voiced_span.h"
#include "tavik/voiceprints/embedding_encoder.h"

namespace tavik::diarization {

namespace {

constexpr std::string_view CUT_MARK = "\xE2\x80\xA6";  // "…"

// Characters (Unicode scalar values) of valid UTF-8 text.
std::size_t char_count(std::string_view text) {
  // Counts the bytes that start a character: continuation bytes have the form 10xxxxxx, which the
  // mask reduces to 0x80.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `chars` characters of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    // The cut falls on the first byte of the next character, so none is split; a shorter text
    // comes back whole.
    if (seen == chars) return text.substr(0, at);
    ++seen;
  }
  return text;
}

std::uint32_t total_ms(const std::vector<WindowPick>& picks) {
  std::uint64_t total = 0;
  for (const WindowPick& pick : picks) total += pick.take_ms;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFULL));
}

std::vector<WindowPick> pick_indexed(std::span<const WeightedWindow> candidates_of_all,
                                     std::span<const std::size_t> indices, std::uint32_t target_ms) {
  std::vector<WeightedWindow> candidates;
  std::vector<std::size_t> origin;
  for (const std::size_t index : indices) {
    if (index >= candidates_of_all.size()) continue;
    candidates.push_back(candidates_of_all[index]);
    origin.push_back(index);
  }
  std::vector<WindowPick> picks = pick_weighted_windows(candidates, target_ms);
  // Picks are numbered within the filtered list; this restores the caller's numbering. With
  // indices 4 and 7, candidate 1 becomes 7.
  for (WindowPick& pick : picks) pick.candidate = origin[pick.candidate];
  return picks;
}

}  // namespace

std::vector<WindowPick> pick_span_windows(std::span<const WeightedWindow> pairs, std::span<const std::size_t> indices,
                                          std::uint32_t target_ms) {
  return pick_indexed(pairs, indices, target_ms);
}

std::vector<WindowPick> pick_turn_windows(std::span<const ClusterTurn> turns, std::span<const std::size_t> indices,
                                          std::uint32_t target_ms) {
  std::vector<WeightedWindow> candidates;
  candidates.reserve(turns.size());
  // Converts all turns, not just the indexed ones, so that the indices fit both lists.
  for (const ClusterTurn& turn : turns) candidates.push_back({turn.loudness, turn.voiced_ms});
  return pick_indexed(candidates, indices, target_ms);
}

DiarizeResult<ClusterClip> build_cluster_clip(const std::filesystem::path& session_folder, std::uint32_t cluster_id,
                                              std::uint32_t target_ms, bool isolated_only) {
  const ClusterTurns collected = TRY(collect_cluster_turns(session_folder, cluster_id));
  const std::vector<ClusterTurn>& turns = collected.turns;

  std::vector<WindowPick> picks;
  std::vector<std::size_t> overlapping;
  std::uint32_t margin = 0;
  // Stops at the first margin whose isolated turns fill the target; if none does, the last
  // margin's picks stand. The overlapping list is cleared each round so that it belongs to the
  // same margin as the picks.
  for (const std::uint32_t tried : ISOLATION_MARGINS_MS) {
    margin = tried;
    std::vector<std::size_t> isolated;
    overlapping.clear();
    for (std::size_t i = 0; i < turns.size(); ++i) {
      (meets_other_speaker(turns[i], margin, collected.others) ? overlapping : isolated).push_back(i);
    }
    picks = pick_turn_windows(turns, isolated, target_ms);
    if (total_ms(picks) >= target_ms) break;
  }
  if (!isolated_only) {
    const std::uint32_t total = total_ms(picks);
    // Turns that meet other speakers only fill the gap: with a target of 30000 ms and 22000 ms
    // picked, 8000 ms are asked of them.
    if (total < target_ms) {
      const auto more = pick_turn_windows(turns, overlapping, target_ms - total);
      picks.insert(picks.end(), more.begin(), more.end());
    }
  }
  std::stable_sort(picks.begin(), picks.end(),
                   [](const WindowPick& a, const WindowPick& b) { return a.candidate < b.candidate; });
  TAVIK_LOG_INFO(LOG_TARGET, "sample: cluster {} took {} window(s) at a {} ms isolation margin", cluster_id,
                 picks.size(), margin);

  ClusterClip clip;
  std::string text;
  for (const WindowPick& pick : picks) {
    const ClusterTurn& turn = turns[pick.candidate];
    // Uses the offset, length and gate the turn was collected with, so take_ms refers to the same
    // voiced audio. A turn that gives no audio now is left out and the clip gets shorter.
    const auto voiced = voiced_span_audio(turn.wav_path, turn.file_offset_ms, turn.usable_ms, turn.speech_gate);
    if (!voiced) continue;
    const std::size_t wanted = std::size_t{pick.take_ms} * SAMPLES_PER_MS;
    const std::size_t taken = std::min(voiced->samples.size(), wanted);
    clip.pcm.insert(clip.pcm.end(), voiced->samples.begin(), voiced->samples.begin() + static_cast<long>(taken));
    // The audio is already added at this point, so a full excerpt does not shorten the clip.
    if (turn.text.empty() || char_count(text) >= CLIP_EXCERPT_CHARS) continue;
    if (!text.empty()) text += ' ';
    text += turn.text;
    // The turn's text goes in whole even when only part of its voiced audio was taken; the mark
    // shows that.
    if (wanted < voiced->samples.size()) text += CUT_MARK;
  }
  clip.excerpt = first_chars(text, CLIP_EXCERPT_CHARS);
  return clip;
}

std::vector<voiceprints::Embedding> clip_embeddings(std::span<const std::int16_t> pcm,
                                                    voiceprints::EmbeddingModel& model) {
  std::vector<voiceprints::Embedding> out;
  for (const auto piece : three_second_slices(pcm)) {
    // A piece that fails to encode is dropped, so there can be fewer embeddings than slices.
    if (auto embedding = voiceprints::encode_embedding(model, piece)) out.push_back(std::move(*embedding));
  }
  return out;
}

}  // namespace tavik::diarization
