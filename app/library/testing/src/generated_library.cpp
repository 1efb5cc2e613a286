/*
 * Builds session folders from plain descriptions, in two stages. describe_library turns the
 * options into tags and FixtureSession values without touching the disk, drawing all speech from
 * one seeded generator. generate_library then hands each description to write_fixture_session,
 * which derives the manifest and the transcript from it and passes every text to a FolderWriter.
 * That writer alone decides how the bytes are stored. A session's folder has to exist before its
 * FolderWriter is made, because the constructor may already write the key file. Failures to
 * encode, seal or write are thrown as std::runtime_error.
 */
#include "tavik/library/testing/generated_library.h"

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <span>
#include <stdexcept>

#include "tavik/json/json.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/transcript_markdown.h"

namespace tavik::library::testing {

namespace fs = std::filesystem;

namespace {

// Chunk lengths, the placing of lines in chunks and the transcript.md offsets are all computed
// from this value, so they stay in step only while they share it.
constexpr std::uint32_t CHUNK_SECONDS = 300;
// Should divide a chunk's length evenly: 300 * 1000 / 6000 gives 50 lines per chunk.
constexpr std::uint32_t LINE_MS = 6000;

// Words must start with a lowercase ASCII letter, since sentence() capitalises by arithmetic.
// Reordering or adding words changes the text generated from every seed.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = {"budget",  "numbers",  "team",     "friday",   "review",  "customer",
                                                 "release", "plan",     "meeting",  "agree",    "quarter", "report",
                                                 "launch",  "design",   "test",     "people",   "next",    "week",
                                                 "update",  "question", "schedule", "feedback", "roadmap", "hiring"};
  return words;
}

// A tag's position here decides its id through tag_id(), and sessions refer to tags by that same
// position.
const std::vector<std::pair<std::string, std::string>>& tag_names() {
  static const std::vector<std::pair<std::string, std::string>> tags = {{"Budget", "#3366ff"},
                                                                        {"Customer", "#ff6633"},
                                                                        {"Design", "#33aa55"},
                                                                        {"Hiring", "#aa33cc"},
                                                                        {"Roadmap", "#cc9900"}};
  return tags;
}

// Index 0 gives 00000000-0000-4000-8000-000000000001: the last group is the index plus one, padded
// to twelve digits.
std::string tag_id(std::size_t index) { return fmt::format("00000000-0000-4000-8000-{:012}", index + 1); }

// Draws exactly one number per word, so the generator's state after a call depends only on the
// word count. Zero words give just a full stop.
std::string sentence(std::mt19937& random, std::size_t words) {
  std::string text;
  for (std::size_t w = 0; w < words; ++w) {
    if (w != 0) text += ' ';
    // A plain modulo keeps the text the same with every standard library; the results of
    // std::uniform_int_distribution are left to the implementation.
    std::string word = vocabulary()[random() % vocabulary().size()];
    if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    text += word;
  }
  text += '.';
  return text;
}

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open is already in a failed state and ignores the write, so this one
  // check also reports a missing folder.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A view, not a copy: the text must outlive the span. A temporary passed in lives until the end of
// the calling expression, which is enough for write_bytes.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes one file of the session as its storage asks.
class FolderWriter {
 public:
  // Only Foreign storage does work here: it makes the session key and stores it, wrapped, in the
  // folder, which must exist by now. Plain and Sealed write nothing until write() is called.
  FolderWriter(fs::path folder, Storage storage, const std::optional<sealfile::PublicKey>& foreign_content_key)
      : m_folder(std::move(folder)), m_storage(storage) {
    if (m_storage == Storage::Foreign) {
      // value_or evaluates its argument even when a key was given. When none was, the private half
      // of the new pair is dropped with the temporary, so nobody can unwrap the session key.
      const sealfile::PublicKey content_key =
          foreign_content_key.value_or(sealfile::generate_content_key_pair().public_key);
      m_foreign_key = sealfile::random_session_key();
      const std::string key_file = sealfile::wrap_session_key(content_key, *m_foreign_key);
      write_bytes(m_folder / sealfile::KEY_FILE_NAME, bytes_of(key_file));
    }
  }

  // `name` is relative to the session folder. Each call stands alone, so the files of a session
  // may be written in any order.
  void write(std::string_view name, std::string_view text) const {
    const fs::path path = m_folder / name;
    switch (m_storage) {
      case Storage::Plain: write_bytes(path, bytes_of(text)); return;
      case Storage::Sealed: {
        auto sealed = sealfile::seal_for_session_file(path, bytes_of(text));
        if (!sealed) throw std::runtime_error("cannot seal " + path.string() + ": " + sealed.error().to_string());
        // An empty result is not an error: no sealing applies to this path, and the text is stored
        // as it is.
        if (*sealed) {
          write_bytes(path, std::span<const std::uint8_t>((*sealed)->data(), (*sealed)->size()));
        } else {
          write_bytes(path, bytes_of(text));
        }
        return;
      }
      case Storage::Foreign: {
        // The constructor has set the key for this storage kind, so it can be dereferenced. All
        // files of the folder share that key, and the bare file name goes into the sealing, not
        // the full path.
        const sealfile::SealedBytes sealed = sealfile::seal_stream(*m_foreign_key, bytes_of(name), bytes_of(text));
        write_bytes(path, std::span<const std::uint8_t>(sealed.data(), sealed.size()));
        return;
      }
    }
  }

 private:
  fs::path m_folder;
  Storage m_storage;
  // Holds a value exactly when m_storage is Foreign.
  std::optional<crypto::Key32> m_foreign_key;
};

// Lays the chunks end to end from the creation time. With lengths 300 and 60 and a start of 1000,
// they cover 1000 to 1300 and 1300 to 1360.
recording::SessionManifest manifest_of(const FixtureSession& session) {
  recording::SessionManifest manifest;
  manifest.session_id = session.session_id;
  manifest.created_at_unix_seconds = session.created_at_unix_seconds;
  manifest.sample_rate = 16000;
  manifest.channels = 1;
  manifest.finalized_at_unix_seconds = session.finalized_at_unix_seconds;
  manifest.title = session.title;
  manifest.meeting_id = recording::meeting_id_for_session(session.session_id);
  manifest.tag_ids = session.tag_ids;
  manifest.attendees = session.attendees;
  manifest.recording_kind = session.recording_kind;
  std::int64_t start = session.created_at_unix_seconds;
  for (std::size_t i = 0; i < session.chunk_seconds.size(); ++i) {
    recording::ChunkManifest chunk;
    chunk.index = static_cast<std::uint32_t>(i + 1);
    chunk.started_at_unix_seconds = start;
    // Fractions are cut off before the times are added up, so a chunk of 2.7 seconds counts as 2
    // and the next one starts 2 seconds later.
    const auto seconds = static_cast<std::int64_t>(session.chunk_seconds[i]);
    chunk.ended_at_unix_seconds = start + seconds;
    chunk.duration_seconds = static_cast<std::uint64_t>(seconds);
    // Only names: this code writes no WAV files, so a reader of the audio will not find the
    // tracks.
    chunk.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", i + 1);
    chunk.system_wav_relative = fmt::format("chunks/{:04}/system.wav", i + 1);
    manifest.chunks.push_back(std::move(chunk));
    start += seconds;
  }
  // Speaker names belong to a diarization run.
  if (!session.speaker_contacts.empty()) manifest.diarization_id = "run-1";
  // Clusters count from 0 and display names from 1, so cluster 0 is shown as "Speaker 1".
  for (const auto& [cluster, contact] : session.speaker_contacts) {
    recording::SpeakerLabel label;
    label.cluster_id = cluster;
    label.display_name = fmt::format("Speaker {}", cluster + 1);
    label.contact_id = contact;
    manifest.speaker_map.push_back(std::move(label));
  }
  return manifest;
}

// Spreads the speech over chunks by position alone and does not look at session.chunk_seconds.
// Each chunk gets a single microphone track.
transcript::SessionTranscript transcript_of(const FixtureSession& session) {
  transcript::SessionTranscript doc;
  doc.session_id = session.session_id;
  doc.provider = "whisper";
  doc.model = "base.en";
  doc.transcribed_at_unix_seconds = session.finalized_at_unix_seconds.value_or(session.created_at_unix_seconds);
  const std::uint32_t lines_per_chunk = CHUNK_SECONDS * 1000 / LINE_MS;
  for (std::size_t i = 0; i < session.speech.size(); ++i) {
    const auto chunk_index = static_cast<std::uint32_t>(i / lines_per_chunk + 1);
    // Lines come in order, so comparing with the last chunk is enough to know when a new one
    // begins.
    if (doc.chunks.empty() || doc.chunks.back().chunk_index != chunk_index) {
      transcript::ChunkTranscript chunk;
      chunk.chunk_index = chunk_index;
      transcript::TrackTranscript track;
      track.track = transcript::TrackKind::Mic;
      track.source_wav_relative = fmt::format("chunks/{:04}/mic.wav", chunk_index);
      chunk.tracks.push_back(std::move(track));
      doc.chunks.push_back(std::move(chunk));
    }
    transcript::Segment segment;
    segment.start_ms = static_cast<std::uint32_t>(i % lines_per_chunk) * LINE_MS;
    // Leaves half a second of silence between lines: the first runs from 0 to 5500 ms and the
    // second starts at 6000.
    segment.end_ms = segment.start_ms + LINE_MS - 500;
    segment.text = session.speech[i];
    // With zero speakers the segment stays without one, which also avoids a modulo by zero.
    if (session.speakers > 0) segment.speaker_id = static_cast<std::uint32_t>(i % session.speakers);
    doc.chunks.back().tracks.front().segments.push_back(std::move(segment));
  }
  return doc;
}

std::string tags_file_text(const std::vector<commands::Tag>& tags) {
  commands::TagsFile file;
  file.tags = tags;
  auto text = json::write(file);
  if (!text) throw std::runtime_error("cannot write tags.json: " + text.error().to_string());
  return *text;
}

}  // namespace

transcript::Segment said_at(std::uint32_t start_ms, std::string text) {
  transcript::Segment segment;
  segment.start_ms = start_ms;
  segment.end_ms = start_ms + 3000;
  segment.text = std::move(text);
  return segment;
}

void write_fixture_session(const fs::path& sessions_root, const FixtureSession& session) {
  const fs::path folder = sessions_root / session.session_id;
  // Has to come before the writer, whose constructor may put the key file into this folder.
  fs::create_directories(folder);
  const FolderWriter writer(folder, session.storage, session.foreign_content_key);

  auto manifest = recording::encode_manifest(manifest_of(session));
  if (!manifest) throw std::runtime_error("cannot encode manifest: " + manifest.error().to_string());
  writer.write("manifest.json", *manifest);

  // A session without speech gets neither transcript file, whatever transcript_json says.
  if (!session.speech.empty()) {
    const transcript::SessionTranscript doc = transcript_of(session);
    if (session.transcript_json) {
      auto json_text = transcript::serialize_session_transcript(doc);
      if (!json_text) throw std::runtime_error("cannot encode transcript: " + json_text.error().to_string());
      writer.write("transcript.json", *json_text);
    }
    transcript::ChunkOffsets offsets;
    // Segment times restart in each chunk, so the Markdown needs each chunk's start in the
    // meeting: chunk 2 begins at 300000 ms. Earlier chunks are taken to be of full length.
    for (const auto& chunk : doc.chunks) offsets[chunk.chunk_index] = (chunk.chunk_index - 1) * CHUNK_SECONDS * 1000;
    writer.write("transcript.md", transcript::render_transcript_markdown(doc, offsets, {}));
  }
  if (session.notes_md) writer.write("notes.md", *session.notes_md);
  if (session.summary_json) writer.write("summary.json", *session.summary_json);
  if (session.summary_md) writer.write("summary.md", *session.summary_md);
}

GeneratedLibrary describe_library(const GeneratedLibraryOptions& options) {
  GeneratedLibrary library;
  for (std::size_t i = 0; i < tag_names().size(); ++i) {
    commands::Tag tag;
    tag.id = tag_id(i);
    tag.name = tag_names()[i].first;
    tag.color_hex = tag_names()[i].second;
    tag.created_at_unix_seconds = options.first_created_at_unix_seconds;
    tag.updated_at_unix_seconds = options.first_created_at_unix_seconds;
    library.tags.push_back(std::move(tag));
  }
  // One generator runs through all sessions, so the same options always give the same library, and
  // a session's text depends on the sessions before it.
  std::mt19937 random(options.seed);
  // Two minutes give 120000 / 6000 = 20 lines.
  const std::size_t lines = std::size_t{options.transcript_minutes} * 60'000 / LINE_MS;
  // Counts from 1: n = 2 picks indexes 1, 3 and 5. The zero test comes first, as it guards the
  // modulo.
  const auto every = [](std::size_t n, std::size_t i) { return n != 0 && (i + 1) % n == 0; };
  for (std::size_t i = 0; i < options.sessions; ++i) {
    FixtureSession session;
    // An hour apart, which keeps the session ids unique, since they are made from this time.
    session.created_at_unix_seconds = options.first_created_at_unix_seconds + static_cast<std::int64_t>(i) * 3600;
    session.session_id = fmt::format("tavik-{}", session.created_at_unix_seconds);
    // Foreign is tested first. With sealed_every 2 and foreign_every 4, the second session is
    // Sealed and the fourth is Foreign.
    session.storage = every(options.foreign_every, i)  ? Storage::Foreign
                      : every(options.sealed_every, i) ? Storage::Sealed
                                                       : Storage::Plain;
    session.finalized_at_unix_seconds = session.created_at_unix_seconds + options.transcript_minutes * 60 + 30;
    // Leaves indexes 3, 10, 17 and so on untitled, so that listings meet sessions without a title.
    if (i % 7 != 3) session.title = fmt::format("Weekly {} sync {}", vocabulary()[i % vocabulary().size()], i + 1);
    if (i % 3 != 2) session.tag_ids.push_back(tag_id(i % tag_names().size()));
    // The two tags are two positions apart in a list of five, so they never coincide. Index 0 gets
    // both, index 8 only this one and index 2 none.
    if (i % 4 == 0) session.tag_ids.push_back(tag_id((i + 2) % tag_names().size()));
    session.attendees = {{"Ana Lima", recording::AttendeeRole::Self},
                         {fmt::format("Guest {}", i % 9), recording::AttendeeRole::Other}};
    // Seven minutes become chunks of 300 and 120 seconds; zero minutes leave the list empty.
    for (std::uint32_t left = options.transcript_minutes * 60; left > 0;) {
      const std::uint32_t seconds = std::min(left, CHUNK_SECONDS);
      session.chunk_seconds.push_back(seconds);
      left -= seconds;
    }
    session.speakers = 2 + static_cast<std::uint32_t>(i % 3);
    session.transcript_json = options.transcript_json;
    for (std::size_t line = 0; line < lines; ++line) session.speech.push_back(sentence(random, 10));
    // Replaces lines after all of them were drawn, so this option does not shift the text of later
    // sessions. Of 20 lines, indexes 10 and 19 change.
    if (every(options.non_latin_every, i) && !session.speech.empty()) {
      session.speech[session.speech.size() / 2] = "Frau Müller übernimmt das Budget.";
      session.speech.back() = "次の会議は金曜日です。";
    }
    if (i % 2 == 0) {
      // Doubled braces are fmt's escape for a single one, so the result is ordinary JSON.
      session.summary_json = fmt::format(
          R"({{"tldr":"The team reviewed the {} plan.","decisions":["Ship on friday"],"open_questions":["Who owns the report?"],"key_topics":["{}"],"action_items":[{{"task":"Send the numbers {}"}}]}})",
          vocabulary()[(i + 3) % vocabulary().size()], vocabulary()[(i + 5) % vocabulary().size()], i + 1);
      session.summary_md = "# Summary\n\nThe team met.\n";
    }
    // 24 is the vocabulary's length and has to follow it. Index 1 picks word 8, "meeting".
    if (i % 5 == 1) session.notes_md = fmt::format("Remember the {} figures.\n", vocabulary()[(i + 7) % 24]);
    library.sessions.push_back(std::move(session));
  }
  return library;
}

GeneratedLibrary generate_library(const fs::path& profile, const GeneratedLibraryOptions& options) {
  GeneratedLibrary library = describe_library(options);
  const fs::path sessions = profile / "sessions";
  // Also creates the profile folder when missing, so it must precede the writing of tags.json.
  // That file is stored plain whatever the sessions use.
  fs::create_directories(sessions);
  if (options.write_tags_file) write_bytes(profile / "tags.json", bytes_of(tags_file_text(library.tags)));
  for (const FixtureSession& session : library.sessions) write_fixture_session(sessions, session);
  return library;
}

}  // namespace tavik::library::testing
