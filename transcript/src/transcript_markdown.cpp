#include "tavik/transcript/transcript_markdown.h"

#include <optional>
#include <set>

#include <fmt/format.h>

#include "tavik/transcript/transcript_turns.h"

namespace tavik::transcript {
namespace {

// Names for speaker numbers without a label. A speaker's letter follows its
// position among all the session's speakers in order of first appearance,
// named ones included, as the speaker list numbers them: naming one speaker
// leaves every other speaker's name as it was. Letters are given over every
// track when the microphone side has two or more speakers, else over the
// system side only (so a lone microphone speaker reads "Me").
std::unordered_map<std::uint32_t, std::string> unnamed_speaker_names(const SessionTranscript& transcript,
                                                                     const SpeakerLabels& labels) {
  std::set<std::uint32_t> mic_speakers;
  std::unordered_map<std::uint32_t, std::size_t> positions;
  for (const ChunkTranscript& chunk : transcript.chunks) {
    for (const TrackTranscript& track : chunk.tracks) {
      for (const Segment& segment : track.segments) {
        if (!segment.speaker_id) continue;
        positions.emplace(*segment.speaker_id, positions.size());
        if (track.track != TrackKind::System) mic_speakers.insert(*segment.speaker_id);
      }
    }
  }
  const bool all_tracks = mic_speakers.size() >= 2;
  std::unordered_map<std::uint32_t, std::string> names;
  for (const ChunkTranscript& chunk : transcript.chunks) {
    for (const TrackTranscript& track : chunk.tracks) {
      if (!all_tracks && track.track != TrackKind::System) continue;
      for (const Segment& segment : track.segments) {
        if (!segment.speaker_id || labels.contains(*segment.speaker_id) || names.contains(*segment.speaker_id))
          continue;
        names.emplace(*segment.speaker_id, unnamed_speaker_name(positions.at(*segment.speaker_id)));
      }
    }
  }
  return names;
}

}  // namespace

std::string unnamed_speaker_name(std::size_t position) {
  // Bijective base 26: A … Z, AA … AZ, BA … ZZ, AAA …
  std::string letters;
  std::size_t n = position + 1;
  while (n > 0) {
    --n;
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return "Person " + letters;
}

std::string format_paragraph_time(std::uint32_t ms) {
  const std::uint32_t seconds = ms / 1000;
  return fmt::format("{:02}:{:02}:{:02}", ms / 3600000, (seconds % 3600) / 60, seconds % 60);
}

std::string render_transcript_markdown(const SessionTranscript& transcript, const ChunkOffsets& chunk_offsets,
                                       const SpeakerLabels& speaker_labels) {
  const std::vector<TranscriptTurn> paragraphs = transcript_turns(transcript, chunk_offsets);
  const auto letters = unnamed_speaker_names(transcript, speaker_labels);
  const auto name_of = [&](const TranscriptTurn& p) -> std::string {
    if (p.speaker_id) {
      if (const auto label = speaker_labels.find(*p.speaker_id); label != speaker_labels.end()) return label->second;
      if (const auto letter = letters.find(*p.speaker_id); letter != letters.end()) return letter->second;
    }
    return p.track == TrackKind::System ? "Them" : "Me";
  };

  std::string out = fmt::format("# Transcript: {}\n_Provider: {} ({})_\n\n", transcript.session_id, transcript.provider,
                                transcript.model);
  std::size_t next_chunk = 0;
  std::optional<std::string> previous_name;
  for (const TranscriptTurn& p : paragraphs) {
    if (p.chunk_position >= next_chunk) {
      if (next_chunk > 0) out.push_back('\n');
      for (std::size_t position = next_chunk; position <= p.chunk_position; ++position) {
        out += fmt::format("## Chunk {}\n", transcript.chunks[position].chunk_index);
        out += position < p.chunk_position ? "\n\n" : "\n";
      }
      next_chunk = p.chunk_position + 1;
      previous_name.reset();
    }
    const std::string name = name_of(p);
    if (previous_name == name) out.push_back('\n');
    out += fmt::format("[{}] **{}**: {}\n", format_paragraph_time(p.start_ms), name, p.text);
    previous_name = name;
  }
  if (next_chunk > 0) out.push_back('\n');
  for (std::size_t position = next_chunk; position < transcript.chunks.size(); ++position) {
    out += fmt::format("## Chunk {}\n\n\n", transcript.chunks[position].chunk_index);
  }
  return out;
}

}  // namespace tavik::transcript
