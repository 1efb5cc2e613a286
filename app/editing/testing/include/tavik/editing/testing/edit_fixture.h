#pragma once
// Finished sessions with real chunk audio for the tests, the benchmark and
// the end-to-end fixture of session editing: chunk folders with their WAV
// files, the manifest, both transcripts and transcript.md, and the files a
// cut trims or removes (telemetry and live transcript lines, a generated
// summary, chapters, meeting.opus, live speaker overlays). Stored plain, or
// sealed under the profile's content key (the sessions root must be a
// registered root with a known content public key, as SealedProfile sets
// up).
//
//   EditFixture session = three_chunk_session("s1", Storage::Sealed);
//   write_edit_session(profile.sessions(), session);
//
// Thread contract: any thread; espeak_speech runs espeak-ng and sox once per
// text and process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavik::editing::testing {

enum class Storage : std::uint8_t { Plain, Sealed };

struct FixtureChunk {
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> system;  // empty: the chunk has no system track
  // Words spoken in the chunk: the transcript holds one segment per word,
  // laid evenly over the chunk's microphone audio, speakers 0 and 1 in turn.
  std::vector<std::string> words;
};

struct EditFixture {
  std::string session_id;
  Storage storage = Storage::Plain;
  std::int64_t created_at_unix_seconds = 1'700'000'000;
  // The manifest's rate; the WAV files are written at `wav_rate`.
  std::uint32_t sample_rate = 16000;
  std::uint32_t wav_rate = 16000;
  std::vector<FixtureChunk> chunks;
  // For long sessions: `chunk_count` chunks made one at a time by
  // `make_chunk` (the list above is then not used), so the whole audio is
  // never held at once.
  std::function<FixtureChunk(std::size_t index)> make_chunk;
  std::size_t chunk_count = 0;
  // Summary, chapters, meeting.opus, live speaker overlays, telemetry and
  // live transcript lines.
  bool derived_files = true;
  bool user_edited_summary = false;
};

// Each chunk's length in milliseconds as the manifest gives it (of the
// chunk list).
std::vector<std::uint64_t> chunk_lengths_ms(const EditFixture& fixture);

void write_edit_session(const std::filesystem::path& sessions_root, const EditFixture& fixture);

// espeak-ng speech at 16 kHz, made once per text and process.
const std::vector<std::int16_t>& espeak_speech(const std::string& text);

// Three chunks of spoken sentences (with a system track each).
EditFixture three_chunk_session(std::string session_id, Storage storage);

// Every file below the folder with its bytes, by relative path.
std::vector<std::pair<std::string, std::string>> folder_snapshot(const std::filesystem::path& folder);

}  // namespace tavik::editing::testing
