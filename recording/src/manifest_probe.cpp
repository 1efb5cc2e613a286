/*
 * Takes a few facts from manifest text without building the full SessionManifest, and adds up
 * chunk lengths from reduced chunk rows. Chunks are not sorted or renumbered on this path, so
 * repeated indexes reach the code here as they stand in the file.
 */
#include "tavik/recording/manifest_probe.h"

#include <limits>
#include <set>

#include "manifest_codecs.h"
#include "tavik/recording/nested_session_records.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::recording {
namespace {

// The members of manifest.json the probe takes; all others are read over.
struct Probe {
  std::optional<std::string> mic_source_description;
  std::optional<bool> single_local_speaker;
  std::vector<ProbeChunk> chunks;
};

const json::Record<Probe>& json_record(json::Tag<Probe>) {
  static const json::Record<Probe> record(
      "Probe", {
                   json::field<&Probe::mic_source_description>("mic_source_description").defaulted(),
                   json::field<&Probe::single_local_speaker>("single_local_speaker").defaulted(),
                   json::field<&Probe::chunks>("chunks").defaulted(),
               });
  return record;
}

}  // namespace

json::Result<CaptureFacts> read_capture_facts(std::string_view text) {
  const Probe probe = TRY(json::read<Probe>(text));
  CaptureFacts facts;
  facts.mic_description = probe.mic_source_description;
  // A manifest that does not say counts as having a single local speaker.
  facts.single_local_speaker = probe.single_local_speaker.value_or(true);
  std::size_t on = 0;
  for (const ProbeChunk& chunk : probe.chunks) on += chunk.mic_voice_processed ? 1 : 0;
  // The test for zero comes first, so a manifest without chunks gives AllOff and not AllOn. With
  // three chunks, 0 processed gives AllOff, 3 AllOn, and 1 or 2 MixedOrUnknown.
  facts.voice_processing = on == 0                     ? VoiceProcessing::AllOff
                           : on == probe.chunks.size() ? VoiceProcessing::AllOn
                                                       : VoiceProcessing::MixedOrUnknown;
  return facts;
}

// Drops the error: an unreadable file and a malformed one both give default facts, so a caller
// that must tell them apart needs read_capture_facts.
CaptureFacts probe_manifest(const std::filesystem::path& folder) {
  auto text = sealfile::read_session_file_text(folder / "manifest.json");
  if (!text) return {};
  auto facts = read_capture_facts(*text);
  return facts ? *facts : CaptureFacts{};
}

const json::Record<ChunkRow>& json_record(json::Tag<ChunkRow>) {
  static const json::Record<ChunkRow> record(
      "C", {
               json::field<&ChunkRow::duration_seconds>("duration_seconds").with<DurationCodec>().defaulted(),
               json::field<&ChunkRow::index>("index").defaulted(),
           });
  return record;
}

// Reads a whole array of rows, not one, and leaves the reader open for whatever follows.
json::Result<std::vector<ChunkRow>> deserialize_chunk_row(json::Reader& reader) {
  std::vector<ChunkRow> rows;
  TRY(json::Codec<std::vector<ChunkRow>>::read(reader, rows));
  return rows;
}

std::uint64_t chunk_rows_seconds(const std::vector<ChunkRow>& rows) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::set<std::uint32_t> seen;
  std::uint64_t sum = 0;
  for (const ChunkRow& row : rows) {
    // The first row with an index counts and later ones are skipped; rows without an index all
    // count. Rows (1, 60 s), (1, 30 s) and (no index, 10 s) give 70.
    if (row.index && !seen.insert(*row.index).second) continue;
    const std::uint64_t seconds = row.duration_seconds.value_or(0);
    // The test subtracts from the maximum because adding first could wrap around.
    sum = seconds > MAX - sum ? MAX : sum + seconds;
  }
  return sum;
}

}  // namespace tavik::recording
