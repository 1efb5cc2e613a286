/*
 * Decides what an import takes from the phone's transcript, live captions, speakers and notes, and
 * notes the outcome in the digest map. The phone's transcript, or failing that one built from the
 * captions, is weighed against the library's; the speakers then follow that outcome, and the notes
 * come last. The map is input as well as output: "rejected." entries already in it affect later
 * choices, and the speakers step reads keys the transcript step set, so the order matters. Nothing
 * is written to the library here.
 */
#include "tavik/sync/import/import_transcript.h"

#include <algorithm>
#include <limits>
#include <map>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/finalize/live_promotion.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sync/content_digest.h"
#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/phone_live_transcript.h"
#include "tavik/transcript/live_promotion.h"
#include "tavik/transcript/segment_edit.h"
#include "tavik/transcript/speaker_turns.h"

namespace tavik::sync {
namespace {

std::string_view text_of(const crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Does nothing when the old key is absent; otherwise it replaces any entry under the new key.
void move_key(DigestMap& digests, const std::string& from, const std::string& to) {
  auto found = digests.find(from);
  if (found == digests.end()) return;
  digests[to] = found->second;
  digests.erase(from);
}

bool map_holds(const DigestMap& digests, const std::string& key, const std::string& value) {
  auto found = digests.find(key);
  return found != digests.end() && found->second == value;
}

// Drops the words of every segment whose words do not match its text;
// true when any did.
bool drop_mismatched_words(transcript::SessionTranscript& t) {
  bool changed = false;
  for (auto& chunk : t.chunks) {
    for (auto& track : chunk.tracks) {
      for (auto& segment : track.segments) {
        if (!segment.words.empty() && !transcript::segment_words_match_text(segment)) {
          // Only the word list goes; the segment keeps its text and times.
          segment.words.clear();
          changed = true;
        }
      }
    }
  }
  return changed;
}

// Absent, unreadable and unparsable all give none, which arriving_transcript_wins takes as no
// library transcript to weigh against.
std::optional<transcript::SessionTranscript> read_library_transcript(const std::filesystem::path& folder) {
  auto text = sealfile::read_session_file_text(folder / "transcript.json");
  if (!text) return std::nullopt;
  auto parsed = transcript::parse_session_transcript(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

transcript::PromoteLine promote_line(const recording::LiveTranscriptLine& line) {
  transcript::PromoteLine out;
  out.text = line.text;
  for (const auto& word : line.words) out.words.push_back({word.text, word.start_ms, word.end_ms});
  out.start_ms = line.start_ms;
  out.end_ms = line.end_ms;
  out.track = transcript::PromoteTrack::Mic;
  return out;
}

// The bytes are what the import writes and the transcript is the same document parsed, used for
// ranking and the version key. The two must stay in step.
struct Arrival {
  std::string bytes;
  transcript::SessionTranscript transcript;
};

// Section A: the phone's own transcript.
std::expected<std::optional<Arrival>, ImportError> phone_transcript(const ImportInputs& in, DigestMap& digests) {
  auto staged = read_phone_input(*in.view, "transcript", "transcript.json", digests);
  if (!staged) return std::unexpected(staged.error());
  if (!*staged) {
    // With no transcript staged, a kept one is carried over from the claim. If that fails though
    // the claim lists a transcript, the digests of the previous import are put back so the map
    // does not lose them.
    if (!carry_kept_input(in.claim, "transcript", digests) && in.claim.inputs.contains("transcript")) {
      if (in.previous_transcript) digests["transcript"] = *in.previous_transcript;
      if (in.previous_content_transcript) digests["content.transcript"] = *in.previous_content_transcript;
    }
    return std::optional<Arrival>{};
  }
  auto parsed = transcript::parse_session_transcript(text_of(**staged));
  if (!parsed) return std::unexpected(ImportError::Unsupported);
  auto normalized = normalize_phone_transcript(*parsed, in.now);
  if (!normalized) return std::unexpected(normalized.error());
  // None from the normalizer means nothing had to change, so the phone's own bytes are used as
  // they are and not serialized again.
  std::string bytes = *normalized ? std::move(**normalized) : std::string(text_of(**staged));
  // Parsed again from the final bytes, so that the ranking judges exactly what would be written.
  auto arriving = transcript::parse_session_transcript(bytes);
  if (!arriving) return std::unexpected(ImportError::Unsupported);
  return std::optional<Arrival>(Arrival{std::move(bytes), std::move(*arriving)});
}

// Section B: the live captions, which never end the import.
std::optional<std::string> live_captions(const ImportInputs& in, DigestMap& digests) {
  auto staged = read_staged_file(*in.view, "live_transcript.jsonl");
  if (!staged) {
    (void)carry_kept_input(in.claim, "live_transcript", digests);
    return std::nullopt;
  }
  auto opened = open_phone_sealed_file(*staged, in.view->opening);
  if (!opened) {
    TAVIK_LOG_WARN(log_target::IMPORT, "sync: live captions of {} not read: {}", in.view->session,
                   import_error_name(opened.error()));
    // Captions that do not open keep the claim's input digest but get no "content." entry, as
    // their plaintext is unknown.
    if (auto input = in.claim.inputs.find("live_transcript"); input != in.claim.inputs.end()) {
      digests["live_transcript"] = input->second;
    }
    return std::nullopt;
  }
  const std::string digest = content_digest(*opened);
  // Both keys get the plaintext digest, unlike in read_phone_input, which stores the digest of the
  // staged bytes under the plain name.
  digests["live_transcript"] = digest;
  digests["content.live_transcript"] = digest;
  // Oversized captions are recorded in the map but not used.
  if (opened->size() > MAX_LIVE_CAPTIONS_BYTES) return std::nullopt;
  return std::string(text_of(*opened));
}

}  // namespace

std::string transcript_version_key(const transcript::SessionTranscript& t) {
  // Transcribed at 100, edited at 250 and finished gives "100/250/false"; without an edit it is
  // "100//false". Two transcripts with equal keys count as the same version.
  return std::to_string(t.transcribed_at_unix_seconds) + "/" +
         (t.edited_at_unix_seconds ? std::to_string(*t.edited_at_unix_seconds) : std::string()) + "/" +
         (t.provisional ? "true" : "false");
}

std::int64_t transcript_rank(const transcript::SessionTranscript& t) {
  // A provisional transcript ranks by its edits alone: transcribed at 500 and unedited it ranks 0,
  // while a finished one transcribed at 100 and edited at 250 ranks 250.
  if (t.provisional) return t.edited_at_unix_seconds.value_or(0);
  return std::max(t.transcribed_at_unix_seconds, t.edited_at_unix_seconds.value_or(0));
}

bool arriving_transcript_wins(const std::optional<transcript::SessionTranscript>& library,
                              const std::optional<std::string>& written, const transcript::SessionTranscript& arriving) {
  if (!library) return true;
  // Tested before the version keys, so a transcript built from captions cannot replace a finished
  // one, whatever the ranks are.
  if (arriving.provisional && !library->provisional) return false;
  const std::string library_key = transcript_version_key(*library);
  // The library still has the version the last import wrote, with no change since, so the arriving
  // one may replace it even with a lower rank.
  if (written && *written == library_key) return true;
  if (transcript_version_key(arriving) == library_key) return true;
  // A tie keeps the library's transcript: 250 against 250 loses, 251 wins.
  return transcript_rank(arriving) > transcript_rank(*library);
}

bool carry_kept_input(const Claim& claim, std::string_view name, DigestMap& digests) {
  const std::string key(name);
  if (std::find(claim.kept.begin(), claim.kept.end(), key) == claim.kept.end()) return false;
  auto input = claim.inputs.find(key);
  auto content = claim.content.find(key);
  // Both digests must be there before either is stored, so a false result leaves the map
  // untouched.
  if (input == claim.inputs.end() || content == claim.content.end()) return false;
  digests[key] = input->second;
  digests["content." + key] = content->second;
  return true;
}

std::expected<std::optional<std::string>, ImportError> normalize_phone_transcript(transcript::SessionTranscript& t,
                                                                                  std::int64_t now) {
  // What the phone sends as its transcript counts as finished, so after this only transcripts
  // built from captions are provisional.
  bool changed = t.provisional;
  t.provisional = false;
  // The limit stops at the largest value instead of overflowing. Times beyond it are pulled back
  // to it, as a phone clock running far ahead would otherwise outrank later edits in the library.
  const std::int64_t limit = now > std::numeric_limits<std::int64_t>::max() - PHONE_CLOCK_ALLOWANCE_SECONDS
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : now + PHONE_CLOCK_ALLOWANCE_SECONDS;
  if (t.transcribed_at_unix_seconds > limit) {
    t.transcribed_at_unix_seconds = limit;
    changed = true;
  }
  if (t.edited_at_unix_seconds && *t.edited_at_unix_seconds > limit) {
    t.edited_at_unix_seconds = limit;
    changed = true;
  }
  if (drop_mismatched_words(t)) changed = true;
  if (transcript::renumber_split_groups(t)) changed = true;
  if (!changed) return std::optional<std::string>{};
  auto bytes = transcript::serialize_session_transcript(t);
  if (!bytes) return std::unexpected(ImportError::Io);
  return std::optional<std::string>(std::move(*bytes));
}

std::optional<transcript::SessionTranscript> transcript_from_live_lines(
    const recording::SessionManifest& manifest, std::string_view library_id,
    const std::vector<recording::LiveTranscriptLine>& lines, std::int64_t now) {
  if (lines.empty()) return std::nullopt;
  recording::SessionManifest usable = manifest;
  // Chunks with unusable names go first, so the WAV names and the spans below come from the same
  // list.
  std::erase_if(usable.chunks, [](const recording::ChunkManifest& chunk) {
    const std::string name = chunk.mic_wav_relative.generic_string();
    return !is_safe_relative_name(name);
  });
  // Each chunk names the WAV the import writes for it (the same names the
  // manifest edit uses, clashes resolved).
  std::vector<std::string> audio_names;
  for (const auto& chunk : usable.chunks) audio_names.push_back(chunk.mic_wav_relative.generic_string());
  const auto wav_names = chunk_wav_names(audio_names);
  std::map<std::string, std::string> wav_of;
  for (std::size_t i = 0; i < audio_names.size(); ++i) {
    // When the names clash beyond repair, each chunk falls back to its plain "mic.wav" name, and
    // the captions still give a transcript.
    wav_of[audio_names[i]] = wav_names ? (*wav_names)[i] : chunk_wav_name(audio_names[i]);
  }
  std::vector<transcript::EchoChunk> spans = finalize::chunk_spans(usable);
  for (auto& span : spans) {
    // The spans come back with the manifest's audio names, which are looked up here and replaced
    // by the WAV names.
    const auto named = wav_of.find(span.mic_wav.generic_string());
    span.mic_wav = named != wav_of.end() ? named->second : chunk_wav_name(span.mic_wav.generic_string());
    span.mic_track = transcript::TrackKind::Mic;
  }
  std::vector<transcript::PromoteLine> promoted;
  for (const auto& line : lines) promoted.push_back(promote_line(line));
  transcript::SessionTranscript t =
      transcript::promote_mic_only_transcript(promoted, spans, std::string(library_id), "live", now);
  t.schema_version = 1;
  // With no edit time and the provisional flag, the result ranks 0.
  t.edited_at_unix_seconds.reset();
  t.provisional = true;
  (void)drop_mismatched_words(t);
  return t;
}

std::expected<ImportDecisions, ImportError> decide_imported_inputs(const ImportInputs& in, DigestMap& digests) {
  ImportDecisions out;
  auto phone = phone_transcript(in, digests);
  if (!phone) return std::unexpected(phone.error());
  std::optional<Arrival> arrival = std::move(*phone);
  const bool phone_sent_transcript = arrival.has_value();

  // Read even when the phone sent a transcript, because the captions are also a result of their
  // own and their digests belong in the map.
  out.live_captions = live_captions(in, digests);

  if (!phone_sent_transcript && out.live_captions) {
    const std::string_view text = *out.live_captions;
    // Text after the last newline is a line that has not fully arrived and is left out: of "a\nb"
    // only "a\n" is parsed. Without any newline there are no lines and no transcript is built.
    const std::size_t last_feed = text.rfind('\n');
    std::vector<recording::LiveTranscriptLine> lines;
    if (last_feed != std::string_view::npos) lines = parse_phone_live_transcript(text.substr(0, last_feed + 1));
    if (auto built = transcript_from_live_lines(*in.manifest, in.library_id, lines, in.now)) {
      auto bytes = transcript::serialize_session_transcript(*built);
      if (!bytes) return std::unexpected(ImportError::Io);
      arrival = Arrival{std::move(*bytes), std::move(*built)};
    }
  }

  const std::filesystem::path folder = in.sessions_folder / in.library_id;
  const std::optional<transcript::SessionTranscript> library = read_library_transcript(folder);
  const std::optional<std::string>& written = in.previous_written_transcript;
  if (arrival) {
    if (arriving_transcript_wins(library, written, arrival->transcript)) {
      digests["written.transcript"] = transcript_version_key(arrival->transcript);
      // A new transcript ends earlier rejections, those of the speakers included, since speakers
      // turned away before may belong to it.
      for (const char* key : {"rejected.transcript", "rejected.content.transcript", "rejected.speakers",
                              "rejected.content.speakers"}) {
        digests.erase(key);
      }
      out.transcript = std::move(arrival->bytes);
    } else {
      TAVIK_LOG_INFO(log_target::IMPORT, "sync: {} keeps its transcript; the arriving one ranks no later",
                     in.library_id);
      // Only the phone's own transcript is noted as rejected. One built from captions is
      // provisional, and the transcript digests in the map do not describe it. The entries are
      // copied, so "transcript" itself stays.
      if (!arrival->transcript.provisional) {
        if (auto t = digests.find("transcript"); t != digests.end()) digests["rejected.transcript"] = t->second;
        if (auto c = digests.find("content.transcript"); c != digests.end()) {
          digests["rejected.content.transcript"] = c->second;
        }
      }
    }
  }

  // Speakers follow the transcript they belong to.
  bool reject = false;
  // Speakers are turned away only when the library keeps its transcript and that is not the one
  // they belong to: either the phone's current transcript stands rejected, or the library's has
  // changed since the last import wrote it.
  if (!out.transcript && library) {
    auto rejected = digests.find("rejected.content.transcript");
    auto content = digests.find("content.transcript");
    if (rejected != digests.end() && content != digests.end() && rejected->second == content->second) {
      reject = true;
    } else if (written) {
      reject = *written != transcript_version_key(*library);
    }
  }
  auto speakers = read_phone_input(*in.view, "speakers", "speakers.json", digests);
  if (!speakers) return std::unexpected(speakers.error());
  if (*speakers) {
    if (reject) {
      // The digests move to "rejected." keys, by which staged_files_held later knows the same
      // speakers file again and counts it as held.
      move_key(digests, "speakers", "rejected.speakers");
      move_key(digests, "content.speakers", "rejected.content.speakers");
    } else {
      digests.erase("rejected.speakers");
      digests.erase("rejected.content.speakers");
      out.speakers = std::string(text_of(**speakers));
    }
  } else {
    const auto input = in.claim.inputs.find("speakers");
    const auto content = in.claim.content.find("speakers");
    // Speakers the claim lists but an earlier import rejected are not carried over, as that would
    // record them as taken.
    const bool set_aside = (input != in.claim.inputs.end() && map_holds(digests, "rejected.speakers", input->second)) ||
                           (content != in.claim.content.end() &&
                            map_holds(digests, "rejected.content.speakers", content->second));
    if (!set_aside) (void)carry_kept_input(in.claim, "speakers", digests);
  }

  auto notes = read_phone_input(*in.view, "notes", "notes.json", digests);
  if (!notes) return std::unexpected(notes.error());
  if (*notes) {
    out.notes = std::string(text_of(**notes));
  } else {
    // Tells the caller that notes are absent because the phone left them out as kept, not because
    // there are none.
    out.notes_kept = carry_kept_input(in.claim, "notes", digests);
  }
  return out;
}

}  // namespace tavik::sync
