// Audio in and out of the library: an MP3 made at test time becomes a
// session; a sealed session's meeting.opus leaves as Ogg-Opus bytes or a
// WAV file equal to its decoded samples.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <thread>

#include "library_test_support.h"
#include "tavik/commands/dialog_picks.h"
#include "tavik/compress/ogg_opus.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_status.h"
#include "tavik/library/audio_export.h"
#include "tavik/library/audio_import.h"
#include "tavik/library/library_rows.h"
#include "tavik/library/markdown_export.h"
#include "tavik/library/session_folders.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/file_modes.h"
#include "tavik/testing/scoped_env.h"
#include "tavik/testing/shell_quoted.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::library {
namespace {

namespace fs = std::filesystem;
using foundation::AppError;
using test::LibraryProfile;

// Two seconds of a 440 Hz tone as a 44.1 kHz stereo MP3, made once per
// build tree. It is written beside and renamed, so test processes running
// side by side never read half a file.
const fs::path& mp3_fixture() {
  // The static is initialised once per process, so only the first caller can run ffmpeg; later
  // calls return the same path.
  static const fs::path path = [] {
    const fs::path file = TAVIK_TEST_MP3;
    if (!fs::exists(file)) {
      // The process id keeps two processes off each other's partial file. The name still ends in
      // .mp3 because ffmpeg picks the container from the extension.
      const fs::path partial = file.string() + ".part." + std::to_string(::getpid()) + ".mp3";
      const std::string command =
          "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=2 "
          "-ar 44100 -ac 2 -c:a libmp3lame -b:a 64k " +
          tavik::testing::shell_quoted(partial);
      EXPECT_EQ(std::system(command.c_str()), 0);
      // Both names are in the same folder, so the rename replaces the target in one step. If two
      // processes made the fixture at once, the later rename wins with an equivalent file.
      fs::rename(partial, file);
    }
    return file;
  }();
  return path;
}

// The order of the entries is unspecified, so the tests use only their number.
std::vector<fs::path> session_folders_in(const LibraryProfile& profile) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(profile.sessions())) folders.push_back(entry.path());
  return folders;
}

// Follows one import from the result to the disk: first what the call returns, then the manifest,
// then the stored track and notes, and last that the same pick cannot be used twice.
TEST(AudioImportTest, AnMp3BecomesAnUnfinalizedSessionWithItsSystemTrack) {
  LibraryProfile profile;
  commands::DialogPicks picks;
  // An import is accepted only for a path recorded as picked, so this has to come first. The
  // request names the same path.
  commands::record_picked_audio(picks, mp3_fixture());
  ImportAudioRequest request{.title = "Call",
                             .notes_md = " first \n",
                             .tag_ids = {"t1"},
                             .audio_path = mp3_fixture().string(),
                             .expected_speakers = 0};
  const auto imported = import_audio_meeting(profile.state(), picks, request);
  ASSERT_TRUE(imported.has_value()) << display_app_error(imported.error());
  EXPECT_TRUE(imported->session_id.starts_with("tavik-import-"));
  EXPECT_TRUE(imported->quality_ok) << imported->quality_note;
  // MP3 is coded in whole frames with padding, so the decoded length may differ slightly from two
  // seconds.
  EXPECT_NEAR(imported->duration_secs, 2.0f, 0.1f);

  const fs::path folder = profile.folder(imported->session_id);
  const auto manifest = read_manifest_in_folder(folder);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->recording_kind, std::optional<std::string>("imported_file"));
  // Importing only creates the session. The finalize, which the next test runs, sets this time.
  EXPECT_FALSE(manifest->finalized_at_unix_seconds.has_value());
  EXPECT_EQ(manifest->title, std::optional<std::string>("Call"));
  EXPECT_EQ(manifest->tag_ids, std::vector<std::string>{"t1"});
  // The request gave 0 speakers, and the manifest stores that as no value rather than as a count
  // of zero.
  EXPECT_FALSE(manifest->expected_speakers.has_value());
  ASSERT_EQ(manifest->chunks.size(), 1u);
  EXPECT_EQ(manifest->chunks[0].duration_seconds, std::optional<std::uint64_t>(2));
  // Every track the manifest names is on disk.
  EXPECT_TRUE(manifest->chunks[0].mic_wav_relative.empty());
  // The source was 44.1 kHz stereo; the stored track is 16 kHz mono, as the format check below
  // requires.
  ASSERT_EQ(manifest->chunks[0].system_wav_relative, fs::path("chunks/0001/system.wav"));
  auto track = sealfile::open_session_audio_reader(folder / "chunks/0001/system.wav");
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->wav_spec(), (sealfile::WavSpec{.sample_rate = 16000, .channels = 1, .bits_per_sample = 16}));
  // In bytes: 2 s * 16000 samples * 2 bytes = 64000, give or take 3200, which is a tenth of a
  // second.
  EXPECT_NEAR(static_cast<double>(track->data_length()), 2.0 * 16000 * 2, 16000 * 2 * 0.1);
  EXPECT_NE(test::read_text(folder / "chunks/0001/system.wav").substr(0, 4), "RIFF");  // stored sealed
  // The spaces and the line break around the note must survive, so the notes are stored untrimmed.
  EXPECT_EQ(sealfile::read_session_file_text(folder / "notes.md").value_or(""), " first \n");

  // The pick was used up.
  EXPECT_EQ(import_audio_meeting(profile.state(), picks, request).error(),
            AppError::config("the audio file was not chosen in the file picker"));
}

// The road of an imported file: its session goes through the finalize like
// a stopped recording and comes out finished, with a transcript of its one
// track and its compressed audio.
TEST(AudioImportTest, AnImportedMp3IsFinalizedIntoAFinishedSession) {
  // The generated model's made-up words fail every quality threshold; no
  // retries at higher temperatures keep the test short.
  ::tavik::testing::ScopedEnv env;
  env.set("TAVIK_WHISPER_TEMP_INC", "0");
  LibraryProfile profile;
  fs::create_directories(profile.path() / "models");
  // The generated model takes the file name of the base.en model and has to be in place before the
  // finalize starts, since the settings below are left at their defaults.
  providers_local_testing::generate_whisper_model(profile.path() / "models" / "ggml-base.en.bin", "tiny");
  commands::DialogPicks picks;
  commands::record_picked_audio(picks, mp3_fixture());
  const auto imported =
      import_audio_meeting(profile.state(), picks, {.title = "Phone memo", .audio_path = mp3_fixture().string()});
  ASSERT_TRUE(imported.has_value()) << display_app_error(imported.error());

  finalize::FinalizeContext context;
  context.profile_dir = profile.path();
  // The finalize finds the session folder through this callback. The lambda holds its own copy of
  // the sessions path instead of a reference to the profile.
  context.session_dir_of = [sessions = profile.sessions()](std::string_view id) { return sessions / std::string(id); };
  context.settings = [] { return finalize::FinalizeSettings{}; };
  finalize::SilentProgressSink sink;
  const auto outcome = finalize::launch_finalize(context, {imported->session_id, std::nullopt, std::nullopt, true}, sink);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  // Having a value is not enough: the outcome is a variant, and only this alternative means that
  // the finalize ran to its end.
  EXPECT_TRUE(std::holds_alternative<finalize::FinalizeCompleted>(*outcome));

  const fs::path folder = profile.folder(imported->session_id);
  const auto manifest = read_manifest_in_folder(folder);
  ASSERT_TRUE(manifest.has_value());
  // The manifest is read again after the finalize, because the import had left this time unset.
  EXPECT_TRUE(manifest->finalized_at_unix_seconds.has_value());
  EXPECT_EQ(finalize::read_finalize_status_file(folder)->stage, "done");
  EXPECT_TRUE(fs::exists(folder / "meeting.opus"));
  const auto transcript = sealfile::read_session_file_text(folder / "transcript.json");
  ASSERT_TRUE(transcript.has_value());
  // The import made no microphone track, so the transcript must name the system track as its
  // source.
  EXPECT_NE(transcript->find("chunks/0001/system.wav"), std::string::npos) << *transcript;
}

// The array form goes by position: title, notes, tags, path, speakers. The last may be left out.
// The object form needs only audio_path, ignores unknown fields and gives absent ones their
// defaults.
TEST(AudioImportTest, TheRequestReadsAsAnObjectOrAnArrayInFieldOrder) {
  const auto array = json::read<ImportAudioRequest>(R"([null, " n ", ["t"], "/a.mp3"])");
  ASSERT_TRUE(array.has_value()) << array.error().to_string();
  EXPECT_EQ(array->audio_path, "/a.mp3");
  EXPECT_EQ(array->notes_md, " n ");
  EXPECT_FALSE(array->expected_speakers.has_value());
  // The fifth element is the speaker count.
  EXPECT_EQ(json::read<ImportAudioRequest>(R"([null, "", [], "/a.mp3", 3])")->expected_speakers,
            std::optional<std::uint32_t>(3));
  const auto only_path = json::read<ImportAudioRequest>(R"({"audio_path":"/a.mp3","extra":1})");
  ASSERT_TRUE(only_path.has_value());
  EXPECT_FALSE(only_path->title.has_value());
  EXPECT_TRUE(only_path->notes_md.empty());
  // In order: an array that ends before the path, null for the notes, a negative speaker count, an
  // object without a path, and the same field given twice.
  for (const char* refused :
       {R"([null, "", []])", R"({"audio_path":"/a","notes_md":null})", R"({"audio_path":"/a","expected_speakers":-1})",
        R"({"title":"x"})", R"({"audio_path":"/a","audio_path":"/b"})"}) {
    EXPECT_FALSE(json::read<ImportAudioRequest>(refused).has_value()) << refused;
  }
}

// Runs into three refusals in one profile, an unpicked file, an undecodable one and a locked
// profile, and then retries. The single folder at the end shows that none of the failures left one
// behind.
TEST(AudioImportTest, AFailedImportLeavesNoFolderAndTheRetryMakesOneSession) {
  LibraryProfile profile;
  commands::DialogPicks picks;
  const ImportAudioRequest request{.audio_path = mp3_fixture().string()};
  // Nothing has been picked yet, so even a good file is refused.
  EXPECT_EQ(import_audio_meeting(profile.state(), picks, request).error(),
            AppError::config("the audio file was not chosen in the file picker"));

  const fs::path broken = profile.path() / "broken.mp3";
  // This file is picked properly but holds no audio, so the failure comes from the import itself
  // and not from the check of the pick.
  test::write_text(broken, std::string(4096, 'x'));
  commands::record_picked_audio(picks, broken);
  const auto failed = import_audio_meeting(profile.state(), picks, {.audio_path = broken.string()});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with("import audio: ")) << display_app_error(failed.error());
  // An empty folder left here would later show up in the library as a session.
  EXPECT_TRUE(session_folders_in(profile).empty());
  // The pick survives the failure.
  EXPECT_TRUE(commands::verify_picked_audio(picks, broken).has_value());

  profile.lock();
  commands::record_picked_audio(picks, mp3_fixture());
  // The refusal must not use up the pick: the retry after unlocking relies on it and does not
  // record it again.
  EXPECT_EQ(import_audio_meeting(profile.state(), picks, request).error(), AppError::vault_locked());
  profile.unlock();
  ASSERT_TRUE(import_audio_meeting(profile.state(), picks, request).has_value());
  // Counts over the whole test, so a leftover of any earlier attempt would make it two.
  EXPECT_EQ(session_folders_in(profile).size(), 1u);
}

// Having no samples is no error: the import succeeds, reports a length of zero and leaves it to
// the quality note to say that the audio is empty.
TEST(AudioImportTest, AFileWithoutAudioIsImportedAsEmptyAudioOfNoLength) {
  LibraryProfile profile;
  commands::DialogPicks picks;
  // A WAV header over no samples, and a megabyte of zeros named .mp3.
  std::string empty_wav = "RIFF";
  // Appends the lowest byte first, as WAV requires: 16000 is 0x3E80 and becomes 80 3E 00 00.
  const auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) empty_wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk and 8 for
  // the data header, with no samples after that.
  le(36, 4);
  empty_wav += "WAVEfmt ";
  // A format chunk of 16 bytes: PCM, one channel, 16000 samples and 32000 bytes a second, 2 bytes
  // per frame, 16 bits per sample.
  le(16, 4), le(1, 2), le(1, 2), le(16000, 4), le(32000, 4), le(2, 2), le(16, 2);
  empty_wav += "data";
  // The data chunk is declared with length zero, so the header is valid though nothing follows it.
  le(0, 4);
  const std::pair<const char*, std::string> files[] = {{"empty.wav", empty_wav},
                                                       {"zeros.mp3", std::string(1 << 20, '\0')}};
  // Both files go into the same profile, so the expected number of folders grows from 1 to 2 over
  // the loop.
  std::size_t sessions = 0;
  for (const auto& [name, bytes] : files) {
    const fs::path file = profile.path() / name;
    test::write_text(file, bytes);
    commands::record_picked_audio(picks, file);
    const auto imported = import_audio_meeting(profile.state(), picks, {.audio_path = file.string()});
    ASSERT_TRUE(imported.has_value()) << name << ": " << display_app_error(imported.error());
    EXPECT_FALSE(imported->quality_ok) << name;
    EXPECT_EQ(imported->quality_note, "empty audio") << name;
    EXPECT_EQ(imported->duration_secs, 0.0f) << name;
    EXPECT_EQ(session_folders_in(profile).size(), ++sessions) << name;
  }
}

// The session is complete once its manifest is written: notes.md that
// cannot be written fails the import and keeps the session and the pick.
TEST(AudioImportTest, NotesThatCannotBeWrittenFailTheImportAndKeepTheCompleteSession) {
  LibraryProfile profile;
  commands::DialogPicks picks;
  commands::record_picked_audio(picks, mp3_fixture());
  // Declared outside the block so that the result outlives the injected faults.
  std::expected<ImportAudioResult, AppError> imported;
  {
    // The faults last only for this block. The listing and the check of the pick after it run on a
    // working file system.
    const syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const fs::path& path) {
          // Searches within the name instead of comparing it, so a temporary file whose name
          // contains notes.md is hit as well.
          const bool notes = path.filename().string().find("notes.md") != std::string::npos;
          // Reports a full disk when the notes are created or renamed. Returning 0 lets every
          // other operation through, so the track and the manifest are still written.
          return notes && (op == syncsafe::FileOp::Create || op == syncsafe::FileOp::Rename) ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    imported = import_audio_meeting(profile.state(), picks,
                                    {.title = "Call", .notes_md = "agenda", .audio_path = mp3_fixture().string()});
  }
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(imported.error().text().starts_with("write notes.md: ")) << display_app_error(imported.error());
  // The failed call returned no session id, so the session is looked up through the listing, which
  // also shows that its manifest can be read.
  const auto rows = list_session_rows(profile.state());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].title, std::optional<std::string>("Call"));
  EXPECT_TRUE(commands::verify_picked_audio(picks, mp3_fixture()).has_value());
}

// Without a title of its own an imported file is listed by its file name,
// as the page announces it, not as untitled: without its extension, and on
// one line, so that the Markdown export's heading is the whole title.
TEST(AudioImportTest, AnImportWithoutATitleIsListedByItsFileNameOnOneLine) {
  // `title` is what the request carries, `listed` the title expected in the listing and in the
  // Markdown heading.
  struct Case {
    std::string file;
    std::optional<std::string> title;
    std::string listed;
  };
  // A title of blanks counts as none. A run of control characters or line separators becomes one
  // space and is dropped at either end: in the "Bold" case the leading CR, LF and escape vanish,
  // and 0x7F with U+0085 leaves a single space. Only the last extension is removed, and ".mp3"
  // stays whole because it is all stem.
  for (const Case& c : std::vector<Case>{
           {"import-me.mp3", std::nullopt, "import-me"},
           {"import-me.mp3", " \t ", "import-me"},
           {"import-me.mp3", "Call", "Call"},
           {"it's the \"final\" call\nnotes.mp3", std::nullopt, "it's the \"final\" call notes"},
           {"\r\n\x1b[1mBold\x7f\xc2\x85memo\t.mp3", std::nullopt, "[1mBold memo"},
           {"week.12.review.mp3", std::nullopt, "week.12.review"},
           {".mp3", std::nullopt, ".mp3"},
           {"Roadmap\xE2\x80\xA8\xE2\x80\xA8review\xE2\x80\xA9.mp3", std::nullopt, "Roadmap review"},
       }) {
    // A new folder and a new profile for each case, so that exactly one row is expected every
    // time.
    tavik::testing::TempDir folder;
    const fs::path file = folder / c.file;
    // The fixture is copied because the file's name is the input under test.
    fs::copy_file(mp3_fixture(), file);
    LibraryProfile profile;
    commands::DialogPicks picks;
    commands::record_picked_audio(picks, file);
    const auto imported = import_audio_meeting(profile.state(), picks, {.title = c.title, .audio_path = file.string()});
    ASSERT_TRUE(imported.has_value()) << display_app_error(imported.error());
    const auto rows = list_session_rows(profile.state());
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].title, std::optional<std::string>(c.listed)) << c.file;
    const auto markdown = export_session_markdown(profile.state(), imported->session_id);
    ASSERT_TRUE(markdown.has_value()) << display_app_error(markdown.error());
    // The line break right after the title proves that the heading ends there and that no part of
    // the name spilled onto a second line.
    EXPECT_TRUE(markdown->starts_with("# " + c.listed + "\n")) << *markdown;
  }
}

TEST(AudioImportTest, TheLibraryListsTheImportWithItsTitleThoughItWasListedWhileTheTrackWasWritten) {
  LibraryProfile profile;
  commands::DialogPicks picks;
  commands::record_picked_audio(picks, mp3_fixture());
  // Written by this thread and read by the lister, hence atomic.
  std::atomic<bool> importing = true;
  // The library view lists sessions at any moment; one listing lands while
  // the folder exists and its manifest does not yet.
  std::thread lister([&] {
    while (importing) (void)list_session_rows(profile.state());
  });
  const auto imported =
      import_audio_meeting(profile.state(), picks, {.title = "Call", .audio_path = mp3_fixture().string()});
  // The lister is stopped and joined before the first ASSERT. A failed ASSERT returns from the
  // test, and destroying a thread that is still joinable ends the whole process.
  importing = false;
  lister.join();
  ASSERT_TRUE(imported.has_value()) << display_app_error(imported.error());
  const auto rows = list_session_rows(profile.state());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  // A listing made before the manifest existed must not stick: the title has to come from the
  // manifest as it is now.
  EXPECT_EQ((*rows)[0].title, std::optional<std::string>("Call"));
  // A folder seen without its manifest must not stay marked as locked either.
  EXPECT_FALSE((*rows)[0].locked);
}

// A finished, sealed session with a one-second stereo meeting.opus.
class AudioExportTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so every test has its own profile and output
  // folder. A failed ASSERT in here keeps the test body from running.
  void SetUp() override {
    auto session = test::plain_session(std::string(ID), 1'700'000'000);
    session.storage = testing::Storage::Sealed;
    session.finalized_at_unix_seconds = 1'700'000'100;
    // Two lines, six seconds apart and from two speakers, which the Markdown check below expects
    // word for word.
    session.speech = {"hello there", "general kenobi"};
    profile.write(session);
    // Two channels of 16000 samples make one second.
    std::vector<std::int16_t> stereo(2 * 16000);
    for (std::size_t i = 0; i < stereo.size(); ++i) {
      // Samples are interleaved, so i / 2 is the frame and i % 2 the channel. The channels carry
      // different tones, so swapping or losing one changes the data.
      stereo[i] = static_cast<std::int16_t>(6000 * std::sin(static_cast<double>(i / 2) * (i % 2 ? 0.05 : 0.11)));
    }
    const fs::path opus = profile.folder(ID) / "meeting.opus";
    ASSERT_TRUE(compress::encode_ogg_opus(stereo, 2, 16000, 24, opus, opus).has_value());
  }

  fs::path source() const { return profile.folder(ID) / "meeting.opus"; }

  // The number is the creation time given in SetUp, as in generated session ids.
  static constexpr std::string_view ID = "tavik-1700000000";
  LibraryProfile profile;
  tavik::testing::TempDir out;
};

TEST_F(AudioExportTest, WavAndOpusExportsEqualTheSource) {
  // "new folder" does not exist yet, so the export has to create it.
  const fs::path wav = out.path() / "new folder" / "meeting.wav";
  ASSERT_TRUE(export_session_audio(profile.state(), ID, AudioFormat::Wav, wav).has_value());
  const auto decoded = compress::decode_ogg_opus(source());
  ASSERT_TRUE(decoded.has_value());
  const std::string bytes = test::read_text(wav);
  // A header of 44 bytes and 2 bytes per sample; samples.size() counts both channels together.
  ASSERT_EQ(bytes.size(), 44 + 2 * decoded->samples.size());
  const auto header = sealfile::wav_header({.sample_rate = 16000, .channels = 2, .bits_per_sample = 16},
                                           static_cast<std::uint32_t>(2 * decoded->samples.size()));
  EXPECT_EQ(std::memcmp(bytes.data(), header.data(), 44), 0);
  // The decoder gives the same samples for the same file, so the export can be compared byte for
  // byte and not just by length.
  EXPECT_EQ(std::memcmp(bytes.data() + 44, decoded->samples.data(), 2 * decoded->samples.size()), 0);

  const fs::path opus = out.path() / "meeting.opus";
  test::write_text(opus, "an older file that is replaced");
  ASSERT_TRUE(export_session_audio(profile.state(), ID, AudioFormat::Opus, opus).has_value());
  const auto plain = sealfile::read_session_file(source());
  ASSERT_TRUE(plain.has_value());
  // The Opus export is the unsealed content of the source, byte for byte, with no second encoding.
  EXPECT_EQ(test::read_text(opus), std::string(plain->begin(), plain->end()));
  EXPECT_TRUE(test::read_text(opus).starts_with("OggS"));
  EXPECT_NE(test::read_text(source()).substr(0, 4), "OggS");  // the source is sealed

  // The third entry of the output folder, beside "new folder" and meeting.opus; the count at the
  // end allows no more.
  const fs::path md = out.path() / "meeting.md";
  const auto doc = export_session_markdown(profile.state(), ID);
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(save_text_file(md, *doc).has_value());
  EXPECT_EQ(test::read_text(md), *doc);
  // The sealed transcript, its headings one level deeper.
  EXPECT_NE(doc->find("## Transcript\n\n_Provider: whisper (base.en)_\n\n### Chunk 1\n\n"
                      "[00:00:00] **Person A**: Hello there\n[00:00:06] **Person B**: General kenobi\n"),
            std::string::npos)
      << *doc;
  // Nothing but the targets was left in the destination folders.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);
}

// What the app exports it imports again: the exported meeting.opus becomes
// a session of the same length, with its two sides mixed into one track,
// sample for sample what the app's own reader of meeting.opus decodes.
TEST_F(AudioExportTest, AnExportedOpusImportsAsAMeetingOfTheSameLength) {
  // Goes out through the export and back in through the picker, so the import sees an ordinary
  // file outside the profile.
  const fs::path opus = out.path() / "exported meeting.opus";
  ASSERT_TRUE(export_session_audio(profile.state(), ID, AudioFormat::Opus, opus).has_value());
  commands::DialogPicks picks;
  commands::record_picked_audio(picks, opus);
  const auto imported = import_audio_meeting(profile.state(), picks, {.audio_path = opus.string()});
  ASSERT_TRUE(imported.has_value()) << display_app_error(imported.error());
  EXPECT_TRUE(imported->quality_ok) << imported->quality_note;
  const auto decoded = compress::decode_ogg_opus(source());
  ASSERT_TRUE(decoded.has_value());
  // Divided by two channels and then by the sample rate: 32000 samples would be one second.
  const double exported_seconds = static_cast<double>(decoded->samples.size()) / 2 / 16000;
  EXPECT_NEAR(imported->duration_secs, exported_seconds, 0.03);
  auto track = sealfile::open_session_audio_reader(profile.folder(imported->session_id) / "chunks/0001/system.wav");
  ASSERT_TRUE(track.has_value());
  // The imported track is mono, so the 2 here stands for the bytes of a sample and not for
  // channels.
  EXPECT_NEAR(static_cast<double>(track->data_length()) / 2 / 16000, exported_seconds, 0.03);

  const auto stored = transcript::read_wav_tolerant(profile.folder(imported->session_id) / "chunks/0001/system.wav");
  ASSERT_TRUE(stored.has_value());
  std::vector<std::int16_t> mixed(decoded->samples.size() / 2);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    // The sum is computed as int, so it cannot overflow 16 bits, and the division rounds towards
    // zero: 3 and -6 give -1. The import has to round the same way for the exact comparison to
    // hold.
    mixed[i] = static_cast<std::int16_t>((decoded->samples[2 * i] + decoded->samples[2 * i + 1]) / 2);
  }
  EXPECT_EQ(stored->samples.size(), mixed.size());
  // Compared as a bool so that a failure prints the message instead of the samples.
  EXPECT_TRUE(stored->samples == mixed) << "the import decoded the file otherwise than the app's own reader";
}

// The export reads exactly the file the playback check resolved: a
// session whose meeting.opus links to another session's copy exports that
// copy, as it plays.
TEST_F(AudioExportTest, TheExportReadsTheFileTheCheckApproved) {
  const std::string alias = "tavik-1700000001";
  // The second session is stored plain and has no audio of its own; its only meeting.opus is the
  // link made next.
  profile.write(test::plain_session(alias, 1'700'000'001));
  fs::create_symlink(source(), profile.folder(alias) / "meeting.opus");
  const fs::path opus = out.path() / "alias.opus";
  ASSERT_TRUE(export_session_audio(profile.state(), alias, AudioFormat::Opus, opus).has_value());
  const auto plain = sealfile::read_session_file(source());
  ASSERT_TRUE(plain.has_value());
  // The link leads to a sealed file of another session, and the export still has to deliver its
  // unsealed bytes.
  EXPECT_EQ(test::read_text(opus), std::string(plain->begin(), plain->end()));
}

TEST_F(AudioExportTest, ExportsGetTheModeOfTheUsersOwnMaskNotThePrivateOne) {
  // As at start-up: the user's session gives 022, the program works under 077.
  const mode_t before = ::umask(022);
  // Must follow the umask call above, because the user's mask is the one in force when this runs.
  syncsafe::use_private_file_mask();
  const fs::path wav = out.path() / "meeting.wav";
  const fs::path opus = out.path() / "meeting.opus";
  const fs::path md = out.path() / "meeting.md";
  ASSERT_TRUE(export_session_audio(profile.state(), ID, AudioFormat::Wav, wav).has_value());
  ASSERT_TRUE(export_session_audio(profile.state(), ID, AudioFormat::Opus, opus).has_value());
  ASSERT_TRUE(save_text_file(md, "# Notes\n").has_value());
  ::umask(before);
  // The mask belongs to the whole process, so it was restored before these checks. New files of
  // mode 666 under 022 come out as 644; under the private 077 they would be 600.
  for (const fs::path& file : {wav, opus, md}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
        << file;
  }
}

TEST_F(AudioExportTest, DestinationsInsideTheSessionsFolderAreRefusedAndFailuresKeepTheTarget) {
  fs::create_directories(out.path() / "inside");
  // Gives the sessions folder a second path from outside the profile, for the targets that reach
  // it through a link.
  fs::create_directory_symlink(profile.sessions(), out.path() / "link");
  // Every target ends up inside the sessions folder: directly, through the link, through the link
  // and a folder that does not exist yet, and with ".." steps before or after it. Comparing the
  // paths as text would miss most of them.
  const fs::path targets[] = {
      profile.sessions() / "x.wav",
      profile.folder(ID) / "meeting.wav",
      out.path() / "link" / "x.wav",
      out.path() / "link" / "new" / "x.wav",
      out.path() / "inside" / ".." / "link" / "x.wav",
      profile.sessions() / "nested" / ".." / ".." / "sessions" / "x.wav",
  };
  for (const fs::path& target : targets) {
    // The message quotes the target as it was given, not the resolved path.
    EXPECT_EQ(export_session_audio(profile.state(), ID, AudioFormat::Wav, target).error(),
              AppError::config("export into the sessions folder refused: " + target.string()))
        << target;
    EXPECT_FALSE(fs::exists(target)) << target;
  }
  // Here the ".." steps lead out of "inside" but stay in the output folder, so the path is not
  // refused.
  EXPECT_FALSE(lies_inside_sessions(profile.path(), out.path() / "inside" / ".." / "x.wav"));
  // "sessions-old" begins with the same letters but is another folder, so whole path components
  // must be compared.
  EXPECT_FALSE(lies_inside_sessions(profile.path(), profile.path() / "sessions-old" / "x.wav"));

  const fs::path kept = out.path() / "kept.wav";
  test::write_text(kept, "keep me");
  // From here on the target is allowed and the source is at fault, first missing and then
  // undecodable.
  fs::remove(source());
  EXPECT_EQ(export_session_audio(profile.state(), ID, AudioFormat::Wav, kept).error(),
            AppError::config("meeting.opus not found"));
  // Starts with the Ogg marker, so the failure comes from decoding and not from a missing file.
  test::write_text(source(), "OggS and then nothing that decodes");
  const auto broken = export_session_audio(profile.state(), ID, AudioFormat::Wav, kept);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().text().starts_with("decode audio: ")) << display_app_error(broken.error());
  // Both failures must leave the older file as it was, so the target may be replaced only once the
  // audio has been decoded.
  EXPECT_EQ(test::read_text(kept), "keep me");
  // "inside", "link" and kept.wav; a partial file left by a failed export would make four.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);

  profile.lock();
  // The lock is reported even though the source now on disk is plain text.
  EXPECT_EQ(export_session_audio(profile.state(), ID, AudioFormat::Opus, kept).error(), AppError::vault_locked());
  // Format names are matched in lowercase only.
  EXPECT_EQ(audio_format_of("WAV"), std::nullopt);
  EXPECT_EQ(audio_format_of("opus"), AudioFormat::Opus);
}

}  // namespace
}  // namespace tavik::library
