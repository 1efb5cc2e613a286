#include "tavik/transcript/transcript_markdown.h"
#include "clock_math.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "tavik/transcript/backchannel.h"
#include "tavik/transcript/reading.h"

namespace tavik::transcript {
namespace {

constexpr std::uint32_t PARAGRAPH_GAP_MS = 2000;
constexpr std::size_t MAX_PARAGRAPH_SENTENCES = 2;

struct RenderPiece {
  std::string text;
  std::optional<std::uint32_t> speaker_id;
  std::size_t chunk_position = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  TrackKind track = TrackKind::Mic;
};

struct RenderParagraph {
  std::string text;
  std::string last_piece;
  std::optional<std::uint32_t> speaker_id;
  std::size_t chunk_position = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  TrackKind track = TrackKind::Mic;
};

std::vector<RenderPiece> cleaned_pieces(const SessionTranscript& transcript, const ChunkOffsets& chunk_offsets) {
  std::vector<RenderPiece> pieces;
  for (std::size_t p = 0; p < transcript.chunks.size(); ++p) {
    const ChunkTranscript& chunk = transcript.chunks[p];
    const auto offset_it = chunk_offsets.find(chunk.chunk_index);
    const std::uint32_t offset = offset_it == chunk_offsets.end() ? 0 : offset_it->second;
    for (const TrackTranscript& track : chunk.tracks) {
      for (const Segment& segment : track.segments) {
        std::string text = strip_leading_fillers(segment.text);
        if (!text.empty()) text = strip_hesitations(text);
        if (text.empty()) continue;
        pieces.push_back(RenderPiece{std::move(text), segment.speaker_id, p,
                                     detail::saturating_add_ms(segment.start_ms, offset),
                                     detail::saturating_add_ms(offset, segment.end_ms), track.track});
      }
    }
  }
  return pieces;
}

std::size_t kind_slot(TrackKind kind) { return static_cast<std::size_t>(kind); }

// A paragraph is one turn: it ends where a piece of another track comes in
// and where its track pauses for longer than the gap, whether or not its
// text ends a sentence (recognisers that write no punctuation, or speech
// that stops mid-sentence, would otherwise stamp minutes of speech with the
// time of its first words).
std::vector<RenderParagraph> build_paragraphs(const std::vector<RenderPiece>& pieces, bool timeline_known) {
  std::vector<RenderParagraph> paragraphs;
  std::array<std::optional<std::size_t>, 3> open{};
  for (const RenderPiece& piece : pieces) {
    if (!timeline_known && !paragraphs.empty() && piece.chunk_position != paragraphs.back().chunk_position) {
      open.fill(std::nullopt);
    }
    const std::size_t own = kind_slot(piece.track);
    for (std::size_t other = 0; other < open.size(); ++other) {
      if (other != own) open[other].reset();
    }
    std::optional<std::uint32_t> new_speaker = piece.speaker_id;
    auto& slot = open[own];
    if (slot) {
      RenderParagraph& p = paragraphs[*slot];
      const bool ended = text_ends_sentence(p.text);
      const bool far = detail::saturating_add_ms(p.end_ms, PARAGRAPH_GAP_MS) < piece.start_ms;
      const bool same_speaker = p.speaker_id && piece.speaker_id && *p.speaker_id == *piece.speaker_id;
      bool joins = !far && (!piece.speaker_id || same_speaker || (!ended && !p.speaker_id));
      if (joins && ended && count_sentences(p.text) > MAX_PARAGRAPH_SENTENCES) {
        joins = false;
        if (!new_speaker) new_speaker = p.speaker_id;
      }
      if (joins) {
        p.end_ms = std::max(p.end_ms, piece.end_ms);
        if (!p.speaker_id) p.speaker_id = piece.speaker_id;
        if (piece.text != p.last_piece) {
          p.text = join_text(p.text, piece.text);
          p.last_piece = piece.text;
        }
        continue;
      }
    }
    paragraphs.push_back(RenderParagraph{piece.text, piece.text, new_speaker, piece.chunk_position, piece.start_ms,
                                         piece.end_ms, piece.track});
    slot = paragraphs.size() - 1;
  }
  return paragraphs;
}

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
  std::vector<RenderPiece> pieces = cleaned_pieces(transcript, chunk_offsets);
  const bool timeline_known =
      std::all_of(transcript.chunks.begin(), transcript.chunks.end(),
                  [&](const ChunkTranscript& c) { return chunk_offsets.contains(c.chunk_index); });
  if (timeline_known) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  } else {
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) {
      return std::pair{a.chunk_position, a.start_ms} < std::pair{b.chunk_position, b.start_ms};
    });
  }
  const std::vector<RenderParagraph> paragraphs = build_paragraphs(pieces, timeline_known);
  const auto letters = unnamed_speaker_names(transcript, speaker_labels);
  const auto name_of = [&](const RenderParagraph& p) -> std::string {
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
  for (const RenderParagraph& p : paragraphs) {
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
