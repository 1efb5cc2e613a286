// list_session_speakers: the clusters of a session with their names,
// speech time and a sample of their words.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "speaker_files.h"
#include "tavik/base/utf8.h"
#include "tavik/editing/speaker_clusters.h"
#include "tavik/foundation/profile.h"
#include "tavik/json/writer.h"
#include "tavik/recording/manifest_files.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::editing {

namespace fs = std::filesystem;
using foundation::AppError;

namespace {

// Counted in Unicode scalar values, not bytes: 120 letters of three bytes each make a sample of
// 360 bytes.
constexpr std::size_t SAMPLE_CHARS = 120;
constexpr std::size_t LAST_LETTER = 25;  // Z: every later unnamed cluster gets it too

// What the transcript tells of one cluster: its total speech time, held at the 32-bit maximum, and
// the first text that is not blank.
struct Seen {
  std::uint32_t speech_ms = 0;
  std::optional<std::string> sample;
};

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t taken = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a character, so skipping them counts characters by their
    // first byte. The cut then falls on a first byte and halves no character: for "äbc" and a
    // count of 2 it stops at index 3 and gives "äb".
    if ((byte & 0xC0) == 0x80) continue;
    if (taken == count) return text.substr(0, i);
    ++taken;
  }
  return text;
}

void write_optional(json::Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

struct Known {
  std::map<std::uint32_t, recording::SpeakerLabel> labels;
  std::vector<recording::ClusterSide> sides;
  std::vector<std::uint32_t> mixed;
};

// Writes one cluster as a JSON object. Each key is written in every case, with null for an unknown
// detail, so readers can rely on the same shape for named and unnamed clusters. The position
// matters only for a cluster without a label.
void write_speaker(json::Writer& writer, std::uint32_t cluster, std::size_t position, const Seen& seen,
                   const Known& known) {
  writer.begin_object();
  writer.key("cluster_id");
  writer.u64(cluster);
  const auto label = known.labels.find(cluster);
  writer.key("display_name");
  if (label != known.labels.end()) {
    writer.string(label->second.display_name);
  } else {
    // The letter follows the order of first appearance, and named clusters use up their position
    // too: if the first cluster has a name, an unnamed second one is "Person B". Position 25 gives
    // Z, and so does 40.
    writer.string(fmt::format("Person {}", static_cast<char>('A' + std::min(position, LAST_LETTER))));
  }
  const recording::SpeakerLabel* named = label == known.labels.end() ? nullptr : &label->second;
  writer.key("email");
  write_optional(writer, named ? named->email : std::nullopt);
  writer.key("voiceprint_id");
  write_optional(writer, named ? named->voiceprint_id : std::nullopt);
  writer.key("match_confidence");
  // JSON has no form for NaN or infinity, so such a confidence is written as null.
  if (named && named->match_confidence && std::isfinite(*named->match_confidence)) {
    writer.f32(*named->match_confidence);
  } else {
    writer.null();
  }
  writer.key("is_user_labeled");
  // True whenever the manifest holds a label for the cluster, whatever put it there.
  writer.boolean(named != nullptr);
  writer.key("sample_text");
  write_optional(writer, seen.sample);
  writer.key("speech_ms");
  writer.u64(seen.speech_ms);
  const auto side = std::find_if(known.sides.begin(), known.sides.end(),
                                 [cluster](const recording::ClusterSide& entry) { return entry.cluster_id == cluster; });
  writer.key("side");
  // "remote" also stands for a cluster the manifest gives no side.
  writer.string(side != known.sides.end() && side->side == recording::Side::Room ? "room" : "remote");
  writer.key("mixed_voices");
  writer.boolean(std::find(known.mixed.begin(), known.mixed.end(), cluster) != known.mixed.end());
  writer.end_object();
}

}  // namespace

std::expected<std::string, AppError> list_session_speakers(const fs::path& profile_dir, std::string_view session_id) {
  const fs::path folder = foundation::session_dir(profile_dir, session_id);
  if (!is_session_folder(folder)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
  // Either key is enough to go on. The test comes before the search for a transcript, so with
  // neither key the answer is vault_locked even for a session that has no transcript.
  if (!sealfile::has_content_key() && !sealfile::session_key_for_folder(folder)) {
    return std::unexpected(AppError::vault_locked());
  }
  const std::optional<fs::path> path = best_transcript_file(folder);
  if (!path) return std::string("[]");
  auto text = sealfile::read_session_file_text(*path);
  if (!text) return std::unexpected(foundation::io_error_from(text.error()));
  auto document = transcript::parse_session_transcript(*text);
  if (!document) {
    return std::unexpected(AppError::config(fmt::format("parse transcript: {}", document.error().to_string())));
  }

  // The map sorts by cluster number, so the order of first appearance is kept separately. It
  // decides both the order of the output and the letters of unnamed clusters.
  std::vector<std::uint32_t> order;
  std::map<std::uint32_t, Seen> seen;
  for (const auto& chunk : document->chunks) {
    for (const auto& track : chunk.tracks) {
      for (const auto& segment : track.segments) {
        if (!segment.speaker_id) continue;
        const std::uint32_t cluster = *segment.speaker_id;
        auto [entry, added] = seen.try_emplace(cluster);
        if (added) order.push_back(cluster);
        // The times are unsigned, so a segment that ends before it starts adds 0 instead of a huge
        // wrapped number. The sum below is made in 64 bits and then capped, so a very long total
        // stops at the 32-bit maximum.
        const std::uint64_t spoken = segment.end_ms > segment.start_ms ? segment.end_ms - segment.start_ms : 0;
        entry->second.speech_ms = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(entry->second.speech_ms + spoken, std::numeric_limits<std::uint32_t>::max()));
        if (!entry->second.sample) {
          const std::string_view trimmed = base::trim_unicode_white(segment.text);
          if (!trimmed.empty()) entry->second.sample = std::string(first_chars(trimmed, SAMPLE_CHARS));
        }
      }
    }
  }

  Known known;
  // The manifest only adds details. If it does not read, the clusters of the transcript are still
  // listed, with letters for names, null details and the side "remote".
  if (auto loaded = recording::read_manifest(folder)) {
    // With two labels for one cluster the later one wins.
    for (const recording::SpeakerLabel& label : loaded->manifest.speaker_map) known.labels[label.cluster_id] = label;
    known.sides = loaded->manifest.cluster_sides;
    known.mixed = loaded->manifest.mixed_clusters;
  }

  json::Writer writer(json::Style::Compact);
  writer.begin_array();
  for (std::size_t position = 0; position < order.size(); ++position) {
    write_speaker(writer, order[position], position, seen[order[position]], known);
  }
  // Clusters named by hand that no segment uses yet come last.
  for (const auto& [cluster, label] : known.labels) {
    // These come in rising cluster number, with no sample and a speech time of 0. The position
    // passed is not used, since each of them has a label.
    if (!seen.contains(cluster)) write_speaker(writer, cluster, 0, Seen{}, known);
  }
  writer.end_array();
  auto result = writer.take_result();
  if (!result) return std::unexpected(AppError::config(result.error().to_string()));
  return std::move(*result);
}

}  // namespace tavik::editing
