/*
 * Builds session folders on disk from an in-memory description, and makes the speech that fills
 * them. write_edit_session goes through the chunks once, writing audio as it goes while it
 * collects the manifest, the transcript and the live lines, which are written after the loop. The
 * file-writing goes through Writer, which hides whether the session is plain or sealed. Speech
 * comes from external programs and is cached for the life of the process. Failures are thrown as
 * exceptions, so a broken fixture stops its caller.
 */
#include "tavik/editing/testing/edit_fixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "tavik/finalize/dedup.h"
#include "tavik/recording/manifest_record.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/session_store/session_files.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/session_transcript.h"
#include "tavik/transcript/wav_io.h"

extern char** environ;

namespace tavik::editing::testing {

namespace fs = std::filesystem;

namespace {

// Finds the program through PATH, starts it with this process's environment and blocks until it
// ends. Failure to start, a non-zero exit code and death by a signal each throw.
void run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn. The cast is there because
  // posix_spawnp takes non-const pointers, though it does not change the strings; the null added
  // below ends the list.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

// A 44-byte header for mono 16-bit PCM, then the samples. Three samples give 6 data bytes, a RIFF
// size of 42 (everything after the first 8 bytes) and a file of 50 bytes.
std::string wav_bytes(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  std::string out;
  // Low byte first, as WAV wants, whatever the host's byte order: 16000 is 0x3E80 and goes out as
  // 80 3E 00 00.
  const auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  // The cast keeps the bit pattern of negative samples: -2 becomes 0xFFFE and is stored as FE FF.
  for (const std::int16_t sample : samples) u16(static_cast<std::uint16_t>(sample));
  return out;
}

// Plain files are written here byte by byte with a stream; sealed ones go through the program's
// own writers, one for whole files, one for line files and one for WAV. Callers pass names
// relative to the session folder and need not create subfolders first.
class Writer {
 public:
  Writer(fs::path folder, Storage storage) : m_folder(std::move(folder)), m_storage(storage) {}

  void text(const std::string& name, const std::string& contents) const {
    const fs::path path = prepare(name);
    if (m_storage == Storage::Plain) return raw(path, contents);
    if (!sealfile::write_session_file(path, contents)) throw std::runtime_error("cannot write " + path.string());
  }
  void lines(const std::string& name, const std::vector<std::string>& lines) const {
    const fs::path path = prepare(name);
    if (m_storage == Storage::Plain) {
      // Every line gets its newline, the last one too; an empty list gives an empty file.
      std::string joined;
      for (const auto& line : lines) joined += line + "\n";
      return raw(path, joined);
    }
    if (!session_store::write_line_file(path, lines)) throw std::runtime_error("cannot write " + path.string());
  }
  void wav(const std::string& name, const std::vector<std::int16_t>& samples, std::uint32_t rate) const {
    const fs::path path = prepare(name);
    if (m_storage == Storage::Plain) return raw(path, wav_bytes(samples, rate));
    if (!transcript::write_wav_file(path, samples, rate)) throw std::runtime_error("cannot write " + path.string());
  }

 private:
  fs::path prepare(const std::string& name) const {
    const fs::path path = m_folder / name;
    fs::create_directories(path.parent_path());
    return path;
  }
  static void raw(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }

  fs::path m_folder;
  Storage m_storage;
};

std::string chunk_name(std::size_t index, std::string_view file) {
  return session_store::chunk_file_relative(static_cast<std::uint32_t>(index), file);
}

}  // namespace

// The longer track sets the length, and the division rounds down: 20000 samples at 16000 Hz give
// 1250 ms. A sample rate of 0 is counted as 1 to avoid dividing by zero. write_edit_session uses
// the same formula, and the two must stay equal for cut positions computed from here to match the
// written session.
std::vector<std::uint64_t> chunk_lengths_ms(const EditFixture& fixture) {
  std::vector<std::uint64_t> lengths;
  for (const FixtureChunk& chunk : fixture.chunks) {
    const std::uint64_t samples = std::max(chunk.mic.size(), chunk.system.size());
    lengths.push_back(samples * 1000 / (fixture.sample_rate == 0 ? 1 : fixture.sample_rate));
  }
  return lengths;
}

// Two clocks run through the loop: timeline_ms adds up exact audio lengths, while started moves in
// whole wall-clock seconds. An existing folder is not emptied first, so files under other names
// would remain.
void write_edit_session(const fs::path& sessions_root, const EditFixture& fixture) {
  const fs::path folder = sessions_root / fixture.session_id;
  fs::create_directories(folder);
  const Writer writer(folder, fixture.storage);

  recording::SessionManifest manifest;
  manifest.session_id = fixture.session_id;
  manifest.created_at_unix_seconds = fixture.created_at_unix_seconds;
  manifest.sample_rate = fixture.sample_rate;
  manifest.title = "Planning meeting";
  manifest.meeting_id = recording::new_meeting_id();
  manifest.tag_ids = {"tag-1"};
  manifest.diarization_id = "run-1";
  manifest.speaker_map = {recording::SpeakerLabel{.cluster_id = 0,
                                                  .display_name = "Ana",
                                                  .email = std::nullopt,
                                                  .voiceprint_id = std::nullopt,
                                                  .match_confidence = std::nullopt,
                                                  .contact_id = std::nullopt,
                                                  .extra = {}}};
  transcript::SessionTranscript document;
  document.session_id = fixture.session_id;
  document.provider = "whisper";
  document.model = "base";
  std::vector<std::string> live_lines;
  std::uint64_t timeline_ms = 0;
  std::int64_t started = fixture.created_at_unix_seconds;
  std::uint32_t speaker = 0;
  const std::size_t count = fixture.make_chunk ? fixture.chunk_count : fixture.chunks.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Keeps a generated chunk alive for one round only, so a long session holds one chunk's audio
    // at a time. From the list, chunk refers straight to the fixture and no samples are copied.
    const FixtureChunk made = fixture.make_chunk ? fixture.make_chunk(i) : FixtureChunk{};
    const FixtureChunk& chunk = fixture.make_chunk ? made : fixture.chunks[i];
    const std::uint64_t length_ms =
        std::max(chunk.mic.size(), chunk.system.size()) * 1000 / (fixture.sample_rate == 0 ? 1 : fixture.sample_rate);
    // Chunk numbers in file names, manifest and transcript start at 1.
    const std::size_t index = i + 1;
    writer.wav(chunk_name(index, "mic.wav"), chunk.mic, fixture.wav_rate);
    recording::ChunkManifest entry;
    entry.index = static_cast<std::uint32_t>(index);
    entry.started_at_unix_seconds = started;
    // Rounds up to whole seconds: 1250 ms becomes 2, and exactly 2000 ms stays 2. The next chunk
    // starts at this rounded end, so after one 1250 ms chunk the wall clock is 2 s on while
    // timeline_ms stands at 1250.
    entry.duration_seconds = (length_ms + 999) / 1000;
    entry.ended_at_unix_seconds = started + static_cast<std::int64_t>(*entry.duration_seconds);
    entry.mic_wav_relative = chunk_name(index, "mic.wav");
    entry.mic_samples = chunk.mic.size();
    entry.mic_host_ns = static_cast<std::uint64_t>(started) * 1'000'000'000ULL;
    if (!chunk.system.empty()) {
      writer.wav(chunk_name(index, "system.wav"), chunk.system, fixture.wav_rate);
      entry.system_wav_relative = chunk_name(index, "system.wav");
      entry.system_samples = chunk.system.size();
    }
    entry.audio_samples = std::max(chunk.mic.size(), chunk.system.size());
    manifest.chunks.push_back(entry);

    transcript::ChunkTranscript words;
    words.chunk_index = entry.index;
    transcript::TrackTranscript track;
    track.track = transcript::TrackKind::Mic;
    track.source_wav_relative = entry.mic_wav_relative;
    // Word times follow the rate the WAV is written at, whereas length_ms uses the manifest's
    // rate; the two differ when the fixture sets different rates.
    const std::uint64_t mic_ms = chunk.mic.size() * 1000 / fixture.wav_rate;
    for (std::size_t w = 0; w < chunk.words.size(); ++w) {
      // Multiplying before dividing makes each word begin where the last one ended, with no gap
      // from rounding: three words over 1000 ms get 0-333, 333-666 and 666-1000.
      const auto from = static_cast<std::uint32_t>(mic_ms * w / chunk.words.size());
      const auto to = static_cast<std::uint32_t>(mic_ms * (w + 1) / chunk.words.size());
      transcript::Segment segment;
      segment.start_ms = from;
      segment.end_ms = to;
      segment.text = chunk.words[w];
      segment.speaker_id = speaker;
      // The turn carries over between chunks: after five words in the first chunk (0, 1, 0, 1, 0)
      // the second begins with speaker 1.
      speaker = 1 - speaker;
      segment.words = {transcript::Word{.text = chunk.words[w], .start_ms = from, .end_ms = to}};
      track.segments.push_back(std::move(segment));
      // Live lines count from the session's start, unlike the segments above, whose times count
      // from their chunk's start.
      live_lines.push_back(R"({"start_ms":)" + std::to_string(timeline_ms + from) + R"(,"text":")" + chunk.words[w] +
                           R"("})");
    }
    words.tracks.push_back(std::move(track));
    document.chunks.push_back(std::move(words));
    timeline_ms += length_ms;
    started = *entry.ended_at_unix_seconds;
  }
  // One segment spans the whole recording; started has by now moved on to the end of the last
  // chunk.
  manifest.recording_segments = {recording::RecordingSegment{.started_at_unix_seconds = fixture.created_at_unix_seconds,
                                                             .stopped_at_unix_seconds = started,
                                                             .first_chunk_index = 1,
                                                             .last_chunk_index = manifest.chunks.back().index,
                                                             .reason = std::nullopt,
                                                             .extra = {}}};
  manifest.finalized_at_unix_seconds = started;

  writer.text("manifest.json", recording::encode_manifest(manifest).value());
  const std::string transcript_text = transcript::serialize_session_transcript(document).value();
  writer.text("transcript.json", transcript_text);
  writer.text("transcript.dedup.json", transcript_text);
  writer.text("transcript.md", finalize::transcript_markdown_for(manifest, document));
  if (!fixture.derived_files) return;
  writer.lines("live_transcript.jsonl", live_lines);
  // The late word sits in the session's last millisecond, so it lies behind a cut made earlier,
  // while the early one at 10 ms lies before any cut later than that.
  writer.lines("telemetry.jsonl",
               {R"({"kind":"stage","stage":"done"})",
                R"({"kind":"words","words":[["early",10],["late",)" + std::to_string(timeline_ms - 1) + "]]}"});
  writer.text("summary.json", std::string(R"({"v":2,"session_id":")") + fixture.session_id +
                                  R"(","generated_at_unix_seconds":)" +
                                  std::to_string(fixture.created_at_unix_seconds + 60) +
                                  R"(,"tldr":"The summary","markdown":"The summary","user_edited":)" +
                                  (fixture.user_edited_summary ? "true" : "false") + "}");
  writer.text("summary.md", "The summary");
  writer.text("chapters.json", std::string(R"({"schema_version":2,"session_id":")") + fixture.session_id +
                                   R"(","model":"fixture","generated_at_unix_seconds":)" +
                                   std::to_string(fixture.created_at_unix_seconds + 60) + R"(,"chapters":[]})");
  // meeting.opus is no real audio here: a cut must remove it.
  writer.text("meeting.opus", "OggS-not-really");
  writer.text("live_speakers.mic.json", "{}");
  writer.text("live_speakers.system.json", "{}");
}

// The returned reference stays valid for the rest of the process, since map entries do not move
// when others are added and nothing is erased here.
const std::vector<std::int16_t>& espeak_speech(const std::string& text) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<std::int16_t>> made;
  static tavik::testing::TempDir dir;
  // Held while the programs run, so two threads asking for the same text do not both make it;
  // threads asking for other texts wait as well.
  const std::lock_guard lock(mutex);
  auto& samples = made[text];
  // Empty means not made yet. If a program fails, the entry just added stays empty, so a later
  // call tries again instead of returning silence.
  if (samples.empty()) {
    const fs::path raw = dir / ("speech-" + std::to_string(made.size()) + ".wav");
    const fs::path resampled = dir / ("speech-" + std::to_string(made.size()) + "-16k.wav");
    run_program({"espeak-ng", "-w", raw.string(), text});
    // Brings the speech to 16 kHz, mono, 16 bits, which matches the fixture's default rates.
    run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", resampled.string()});
    auto audio = transcript::read_wav_tolerant(resampled);
    if (!audio || audio->samples.empty()) throw std::runtime_error("no speech from espeak-ng");
    samples = std::move(audio->samples);
  }
  return samples;
}

EditFixture three_chunk_session(std::string session_id, Storage storage) {
  static const char* SENTENCES[] = {"The quarterly numbers look strong", "Marketing wants a larger budget",
                                    "We meet again next Tuesday"};
  EditFixture fixture;
  fixture.session_id = std::move(session_id);
  fixture.storage = storage;
  for (const char* sentence : SENTENCES) {
    FixtureChunk chunk;
    chunk.mic = espeak_speech(sentence);
    // The far side: the same speech reversed, so the two tracks differ.
    chunk.system.assign(chunk.mic.rbegin(), chunk.mic.rend());
    // Splits at white space, so each sentence gives five words and the transcript five segments
    // per chunk.
    std::istringstream words(sentence);
    for (std::string word; words >> word;) chunk.words.push_back(word);
    fixture.chunks.push_back(std::move(chunk));
  }
  return fixture;
}

// Holds the bytes as stored, so sealed files appear in their sealed form. Folders are not listed,
// and an empty one leaves no trace in the result.
std::vector<std::pair<std::string, std::string>> folder_snapshot(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files.emplace_back(entry.path().lexically_relative(folder).string(), bytes.str());
  }
  // Directory order is unspecified; sorting by path lets two snapshots be compared directly.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tavik::editing::testing
