#pragma once
// A generated meeting library for tests and benchmarks: session folders
// with manifests, transcripts (transcript.json and its transcript.md),
// summaries, notes and tags, some stored plain, some sealed under the
// profile's content key and some sealed to a content key the profile does
// not hold (they list as locked rows). tags.json names the tags the
// sessions carry.
//
//   sealfile::testing::SealedProfile profile;             // root registered, key held
//   GeneratedLibrary library = generate_library(profile.path(), {.sessions = 40});
//   // library.sessions[i] says what each folder holds
//
// Sealed sessions need the profile's sessions folder registered as a
// sessions root and its content key current (SealedProfile does both);
// without that they are written plain. Files are written directly (no
// durable rename), which is fine for data made for one test run.
//
// Thread contract: one generator at a time per profile; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavik/commands/tags_records.h"
#include "tavik/recording/attendee_records.h"
#include "tavik/sealfile/key_wrap.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::library::testing {

enum class Storage : std::uint8_t {
  Plain,    // every file as stored text
  Sealed,   // sealed under the profile's content key
  Foreign,  // sealed to a content key the profile does not hold
};

// One session folder to write. Optional files are left out when absent.
struct FixtureSession {
  std::string session_id;  // also the folder name
  Storage storage = Storage::Plain;
  // Foreign storage: the content key key.json is wrapped to (a fresh one
  // when none is given).
  std::optional<sealfile::PublicKey> foreign_content_key;
  std::int64_t created_at_unix_seconds = 0;
  std::optional<std::int64_t> finalized_at_unix_seconds;
  std::optional<std::string> title;
  std::vector<std::string> tag_ids;
  std::vector<recording::Attendee> attendees;
  // Chunk lengths in seconds (one chunk entry each).
  std::vector<double> chunk_seconds;
  std::optional<std::string> recording_kind;
  // Speaker number to the contact it is linked to, in the manifest's map.
  std::vector<std::pair<std::uint32_t, std::string>> speaker_contacts;
  // Lines of speech: transcript.json holds them as segments (speaker =
  // position modulo `speakers`), transcript.md their rendering.
  std::vector<std::string> speech;
  std::uint32_t speakers = 2;
  bool transcript_json = true;  // false: only transcript.md
  std::optional<std::string> notes_md;
  std::optional<std::string> summary_json;  // stored as given
  std::optional<std::string> summary_md;
};

// Writes the folder <sessions_root>/<session_id> with its files. A foreign
// session gets a key.json wrapped to a fresh content key nobody holds.
void write_fixture_session(const std::filesystem::path& sessions_root, const FixtureSession& session);

// A segment of `text` said from `start_ms` (in its chunk) for three
// seconds, with no speaker: for tests that lay out a meeting by hand.
transcript::Segment said_at(std::uint32_t start_ms, std::string text);

// The words of the generated speech; sessions that are told to carry
// non-Latin text add "Müller" and "会議" lines.
struct GeneratedLibraryOptions {
  std::size_t sessions = 24;
  // Length of each session's transcript; lines of about ten words every
  // six seconds.
  std::uint32_t transcript_minutes = 2;
  // Every n-th session (counting from 1) is sealed; 0 for none.
  std::size_t sealed_every = 2;
  // Every n-th session is sealed to a key the profile does not hold; 0 for
  // none. Takes precedence over sealed_every.
  std::size_t foreign_every = 0;
  // Every n-th session carries the non-Latin lines; 0 for none.
  std::size_t non_latin_every = 5;
  std::int64_t first_created_at_unix_seconds = 1'700'000'000;
  std::uint32_t seed = 7;
  bool write_tags_file = true;
  // False leaves transcript.json out (transcript.md is always written),
  // for libraries too large to keep both.
  bool transcript_json = true;
};

struct GeneratedLibrary {
  std::vector<commands::Tag> tags;  // as written to tags.json
  std::vector<FixtureSession> sessions;
};

// The library as data, without writing anything.
GeneratedLibrary describe_library(const GeneratedLibraryOptions& options);

// Describes the library and writes it into the profile (tags.json and the
// sessions folder, created when missing).
GeneratedLibrary generate_library(const std::filesystem::path& profile, const GeneratedLibraryOptions& options);

}  // namespace tavik::library::testing
