// The live speaker slots of a session, from its overlay files.

#include "tavik/live_names/live_slots.h"

#include <algorithm>

#include "tavik/base/utf8.h"
#include "tavik/finalize/dedup.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/foundation/profile.h"
#include "tavik/library/session_folders.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::live_names {

namespace {

LiveSlotName slot_name(std::uint32_t slot, const Overlay& overlay, const std::vector<LiveVoice>& voices) {
  const auto name =
      std::find_if(overlay.names.begin(), overlay.names.end(), [slot](const OverlayName& n) { return n.slot == slot; });
  if (name == overlay.names.end()) return OrdinalName{0};
  if (!name->voice_id || voices.empty()) return OrdinalName{name->ordinal};
  const auto voice =
      std::find_if(voices.begin(), voices.end(), [&](const LiveVoice& v) { return v.voice_id == *name->voice_id; });
  // A voice deleted since the overlay was written names nobody any more.
  if (voice == voices.end()) return OrdinalName{name->ordinal};
  return VoiceName{voice->voice_id, voice->is_me ? std::string("Me") : voice->display_name};
}

// The session's best transcript when there is one: none when there is no
// transcript file; an empty optional inside when it cannot be read or parsed.
struct TranscriptPick {
  bool present = false;
  std::optional<transcript::SessionTranscript> document;
};

TranscriptPick read_best_transcript(const std::filesystem::path& folder) {
  const auto path = library::best_transcript_path(folder);
  if (!path) return {};
  auto text = sealfile::read_session_file_text(*path);
  if (!text) return {.present = true, .document = std::nullopt};
  auto document = transcript::parse_session_transcript(*text);
  if (!document) return {.present = true, .document = std::nullopt};
  return {.present = true, .document = std::move(*document)};
}

std::vector<LiveLine> transcript_lines(const transcript::SessionTranscript& document,
                                       const std::filesystem::path& folder) {
  const transcript::ChunkOffsets offsets = finalize::session_chunk_offsets(folder);
  std::vector<LiveLine> lines;
  for (const auto& chunk : document.chunks) {
    const auto found = offsets.find(chunk.chunk_index);
    // A chunk the manifest does not place keeps its in-chunk times.
    const std::uint64_t offset_ms = found == offsets.end() ? 0 : found->second;
    for (const auto& track : chunk.tracks) {
      const LiveTrack live_track = track.track == transcript::TrackKind::System ? LiveTrack::System : LiveTrack::Mic;
      for (const auto& segment : track.segments) {
        const std::string_view text = base::trim_unicode_white(segment.text);
        if (text.empty()) continue;
        lines.push_back({.track = live_track,
                         .start_ms = offset_ms + segment.start_ms,
                         .end_ms = offset_ms + segment.end_ms,
                         .text = std::string(text)});
      }
    }
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const LiveLine& a, const LiveLine& b) { return a.start_ms < b.start_ms; });
  return lines;
}

}  // namespace

std::vector<LiveSlot> slots_from_overlay(const Overlay& overlay, const std::vector<LiveVoice>& voices) {
  std::vector<std::uint32_t> numbers;
  for (const auto& turn : overlay.turns) numbers.push_back(turn.speaker);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  std::vector<LiveSlot> slots;
  slots.reserve(numbers.size());
  for (const std::uint32_t number : numbers) {
    LiveSlot slot{.slot = number, .turns = {}, .name = slot_name(number, overlay, voices)};
    for (const auto& turn : overlay.turns) {
      if (turn.speaker == number) slot.turns.push_back({turn.start_s, turn.end_s});
    }
    slots.push_back(std::move(slot));
  }
  return slots;
}

std::optional<LiveNames> read_live_speaker_slots(const std::filesystem::path& profile, std::string_view session_id,
                                                 const VoicesSource& voices) {
  if (!library::is_valid_session_id(session_id)) return std::nullopt;
  const std::filesystem::path folder = foundation::session_dir(profile, session_id);

  // The small overlay files are read before the transcript, so a session
  // without live names (every finished one) costs no transcript read.
  const auto system = read_live_names_overlay(folder, LiveTrack::System);
  const auto mic = read_live_names_overlay(folder, LiveTrack::Mic);
  if (!system && !mic) return std::nullopt;

  // Once the transcript has speakers of its own the page shows those; a
  // transcript that cannot be read counts as having them.
  const TranscriptPick transcript = read_best_transcript(folder);
  if (transcript.present && (!transcript.document || !finalize::transcript_lacks_speakers(*transcript.document))) {
    return std::nullopt;
  }

  const std::vector<LiveVoice> known = voices ? voices() : std::vector<LiveVoice>{};
  LiveNames names;
  if (system) names.system = slots_from_overlay(*system, known);
  if (mic) names.mic = slots_from_overlay(*mic, known);
  if (names.system.empty() && names.mic.empty()) return std::nullopt;

  const auto manifest = library::read_manifest_in_folder(folder);
  names.single_local_speaker = manifest ? manifest->single_local_speaker : true;
  if (transcript.document) names.lines = transcript_lines(*transcript.document, folder);
  return names;
}

std::string read_live_names(const std::filesystem::path& profile, std::string_view session_id,
                            vault::VaultState* vault) {
  return live_names_json(read_live_speaker_slots(profile, session_id, [&]() -> std::vector<LiveVoice> {
    if (vault == nullptr) return {};
    return read_live_names_voices(profile, *vault);
  }));
}

}  // namespace tavik::live_names
