#pragma once
// What an imported phone session's library folder gets of the phone's
// transcript, live captions, speakers file and notes. A transcript already
// in the library stays unless the arriving one ranks later (or the library
// copy is still the one an earlier import wrote); a phone transcript is
// stored final and never dated more than five minutes ahead; the phone's
// speakers file follows its transcript's fate. The digest map carries the
// decisions to the next import of the session.
//
// Thread contract: the import worker's thread, under the session folder
// lock; blocking file I/O.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/recording/manifest_record.h"
#include "tavik/recording/live_transcript_line.h"
#include "tavik/sync/import/staged_inputs.h"
#include "tavik/sync/inbox/claims.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::sync {

// The largest live captions text an import keeps: 16 MiB.
inline constexpr std::size_t MAX_LIVE_CAPTIONS_BYTES = 16777216;
// How far past the import a phone transcript may be dated.
inline constexpr std::int64_t PHONE_CLOCK_ALLOWANCE_SECONDS = 300;

struct ImportInputs {
  const StagedSessionView* view = nullptr;
  Claim claim;
  // The previous import record's values, when there was one.
  std::optional<std::string> previous_transcript;
  std::optional<std::string> previous_content_transcript;
  std::optional<std::string> previous_written_transcript;
  const recording::SessionManifest* manifest = nullptr;
  std::string library_id;
  std::filesystem::path sessions_folder;
  std::int64_t now = 0;  // unix seconds
};

struct ImportDecisions {
  std::optional<std::string> transcript;     // transcript.json to write
  std::optional<std::string> live_captions;  // live_transcript.jsonl to write
  std::optional<std::string> speakers;       // speakers.json to write
  std::optional<std::string> notes;          // notes.json to write
  bool notes_kept = false;                   // absent notes kept by the claim
};

// "<transcribed>/<edited or nothing>/<true|false>".
std::string transcript_version_key(const transcript::SessionTranscript& t);
// A provisional transcript ranks by its edit time alone (0 without one);
// a final one by the later of its two times.
std::int64_t transcript_rank(const transcript::SessionTranscript& t);

bool arriving_transcript_wins(const std::optional<transcript::SessionTranscript>& library,
                              const std::optional<std::string>& written, const transcript::SessionTranscript& arriving);

// Copies the claim's digests of a kept input into the map; true when it did.
bool carry_kept_input(const Claim& claim, std::string_view name, DigestMap& digests);

// Final, dated no later than now + 300 s, words dropped where they do not
// match their segment, split groups made sound: the new bytes, or none when
// nothing changed. Io when it cannot be written.
std::expected<std::optional<std::string>, ImportError> normalize_phone_transcript(transcript::SessionTranscript& t,
                                                                                  std::int64_t now);

// The complete caption lines the live captions hold (a last line without a
// line feed is left out), placed on the manifest's chunks: a provisional
// transcript, or none without lines.
std::optional<transcript::SessionTranscript> transcript_from_live_lines(
    const recording::SessionManifest& manifest, std::string_view library_id,
    const std::vector<recording::LiveTranscriptLine>& lines, std::int64_t now);

// The decisions, updating the digest map. Failures: Sealed or Unsupported
// (an input that does not open or a transcript that does not parse), Io.
std::expected<ImportDecisions, ImportError> decide_imported_inputs(const ImportInputs& inputs, DigestMap& digests);

}  // namespace tavik::sync
