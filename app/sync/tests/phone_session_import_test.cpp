/*
 * Stages a phone's session files in the inbox, imports them into the library and checks the
 * folder, the manifest and the import record that come out. Plans describe the session, stage puts
 * its files in the inbox, plain or sealed, and import runs one pass over them. The tests then read
 * the library back: which id the folder got, what its audio holds, and whether the staged files
 * went or stayed. Failures are held to one rule throughout: a library folder is absent, unchanged
 * or complete, and the upload remains for a later pass unless an import has already recorded
 * itself.
 */
#include "tavik/sync/import/phone_session_import.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "phone_import_fixture.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/foundation/app_state.h"
#include "tavik/library/library_rows.h"
#include "tavik/sync/import/library_links.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

class PhoneSessionImport : public PhoneImportFixture {
 protected:
  std::expected<std::string, ImportError> import(std::string_view session = "tavik-17000",
                                                 std::string_view device = PHONE) {
    return import_phone_session(view(session, device), sessions());
  }
  // A library session another phone imported, holding the given tones at
  // the rate as its two chunk WAVs.
  void other_phones_folder(std::string_view id, unsigned first_tone, std::uint32_t rate = 16000) {
    // The manifest names the other phone as owner, so the import has to decide by audio whether it
    // may use this folder.
    library_session(id, OTHER_PHONE);
    fs::create_directories(library(id) / "chunks/0001");
    fs::create_directories(library(id) / "chunks/0002");
    // two_chunk_session holds tones 1 and 2. A first_tone of 1 therefore gives the same samples,
    // while 5 gives tones 5 and 6 and so other audio.
    ASSERT_TRUE(transcript::write_wav_file(library(id) / "chunks/0001/mic.wav", fixtures::tone_samples(first_tone), rate));
    ASSERT_TRUE(
        transcript::write_wav_file(library(id) / "chunks/0002/mic.wav", fixtures::tone_samples(first_tone + 1), rate));
  }
};

TEST_F(PhoneSessionImport, ANewSessionLandsUnderThePhonesIdLinkedBackAndListedWithItsTranscript) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.title = "Standup";
  plan.transcript = phone_transcript(1690000000);
  stage(plan, /*sealed=*/true);
  // Taken before the import, because a finished import removes the staged files.
  const std::vector<std::string> uploaded = staged_audio_digests(plan);

  ASSERT_EQ(import(), "tavik-17000");

  const std::string text = library_file("tavik-17000", "manifest.json");
  // Positions in the text are compared, since looking keys up by name would not show their order.
  EXPECT_LT(text.find("\"chunks\""), text.find("\"origin_device\""));
  EXPECT_LT(text.find("\"origin_device\""), text.find("\"recording_kind\""));
  EXPECT_EQ(manifest_text("tavik-17000", "recording_kind"), "phone_room");
  EXPECT_EQ(manifest_text("tavik-17000", "origin_device"), PHONE);
  // The library id equals the phone's here, so the manifest has no need to name the phone's id
  // separately.
  EXPECT_EQ(manifest_text("tavik-17000", "origin_session"), "<none>");
  EXPECT_EQ(manifest_text("tavik-17000", "phone_model"), "Pixel");
  EXPECT_EQ(library_manifest("tavik-17000").find("single_local_speaker")->as_bool(), false);
  EXPECT_EQ(library_samples("tavik-17000", "chunks/0001/mic.wav"), fixtures::tone_samples(1));
  EXPECT_EQ(library_samples("tavik-17000", "chunks/0002/mic.wav"), fixtures::tone_samples(2));

  const auto record = read_imported_marker(root(), PHONE, "tavik-17000");
  ASSERT_TRUE(record);
  // The audio is known by the digests of the files as the phone sealed and
  // uploaded them, as its hellos name it.
  EXPECT_NE(uploaded[0], digest_of(plan.chunks[0].bytes));
  EXPECT_EQ(record->at("audio"), audio_digest(uploaded));
  // The first part is the time given to phone_transcript above.
  EXPECT_EQ(record->at("written.transcript"), "1690000000//false");
  EXPECT_FALSE(staged("tavik-17000"));
  // No staging folder may be left beside the session once the import is done.
  EXPECT_FALSE(exists_nofollow(sessions() / ".tavik-17000.importing"));

  // The library lists it, with its transcript.
  auto state = foundation::new_app_state(m_dir.path());
  library::notify_library_changed();
  auto rows = library::list_session_rows(*state);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ(rows->front().session_id, "tavik-17000");
  EXPECT_TRUE(rows->front().has_transcript);
  EXPECT_EQ(rows->front().title, "Standup");
}

TEST_F(PhoneSessionImport, TheFolderIsChosenByOwnerAndAudio) {
  // The phone's id is kept when it is free, already belongs to this phone, or holds the same
  // audio. Otherwise the session gets the first free id from tavik-900000000000 upwards, and
  // origin_session records the phone's id. Equal tones at 48 kHz do not count as the same audio.
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string library_id;
    std::string origin_session;
  } cases[] = {
      {"free", [] {}, "tavik-17000", "<none>"},
      {"same device again",
       [this] {
         // This first import makes the phone the owner; the loop then stages the session again,
         // because the import emptied the inbox.
         stage(two_chunk_session());
         ASSERT_TRUE(import());
       },
       "tavik-17000", "<none>"},
      {"another device, other audio", [this] { other_phones_folder("tavik-17000", 5); },
       "tavik-900000000000", "tavik-17000"},
      {"another device, the same samples", [this] { other_phones_folder("tavik-17000", 1); },
       "tavik-17000", "<none>"},
      {"another device, the same samples at 48 kHz",
       [this] { other_phones_folder("tavik-17000", 1, 48000); }, "tavik-900000000000",
       "tavik-17000"},
      {"the first fresh id taken too",
       [this] {
         other_phones_folder("tavik-17000", 5);
         // A folder with a stray file and no manifest is enough to make an id taken, so the search
         // moves on from ...000 to ...001.
         put(sessions() / "tavik-900000000000" / "stray.txt", "x");
       },
       "tavik-900000000001", "tavik-17000"},
      {"a link at the phone's id",
       [this] {
         fs::create_directories(outside());
         // The link counts as taken and must not be followed; its target is checked for new files
         // at the end of the loop.
         fs::create_symlink(outside(), sessions() / "tavik-17000");
       },
       "tavik-900000000000", "tavik-17000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty library and inbox, so that neither an owner nor an import
    // record of an earlier case decides the id.
    fs::remove_all(sessions());
    fs::remove_all(root());
    fs::remove_all(outside());
    fs::create_directories(sessions());
    c.setup();
    stage(two_chunk_session());
    auto imported = import();
    ASSERT_TRUE(imported) << import_error_name(imported.error());
    EXPECT_EQ(*imported, c.library_id);
    // The manifest's own id follows the folder, so under a fresh id it no longer matches the one
    // the phone sent.
    EXPECT_EQ(manifest_text(c.library_id, "session_id"), c.library_id);
    // This holds for the folder with the same samples too: it named the other phone before and now
    // names this one.
    EXPECT_EQ(manifest_text(c.library_id, "origin_device"), PHONE);
    EXPECT_EQ(manifest_text(c.library_id, "origin_session"), c.origin_session);
    EXPECT_EQ(library_samples(c.library_id, "chunks/0002/mic.wav"), fixtures::tone_samples(2));
    // The import record is filed under the library id, not under the phone's id.
    EXPECT_TRUE(read_imported_marker(root(), PHONE, c.library_id));
    if (fs::exists(outside())) {
      // outside() exists only in the link case, where a file in it would mean the import wrote
      // through the link.
      EXPECT_TRUE(fs::is_empty(outside()));
    }
  }
}

TEST_F(PhoneSessionImport, HeldAudioIsNeitherReadNorWrittenAgain) {
  stage(two_chunk_session());
  ASSERT_TRUE(import());
  const std::string held = read_imported_marker(root(), PHONE, "tavik-17000")->at("audio");
  const auto written_at = fs::last_write_time(library("tavik-17000") / "chunks/0001/mic.wav");

  // The phone sends a new transcript only; its claim says the desktop
  // holds the audio.
  PhoneSessionPlan again = two_chunk_session();
  again.transcript = phone_transcript(1690000000);
  // Only the manifest and the transcript are staged. The manifest still lists both chunks, so
  // without the claim below the import would find them missing.
  stage_file("tavik-17000", "manifest.json", fixtures::phone_manifest(again));
  stage_file("tavik-17000", "transcript.json", *again.transcript);
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-17000", claim_of({}, {}, held)));

  ASSERT_EQ(import(), "tavik-17000");
  // An unchanged write time shows that the chunk was left alone, not rewritten with equal samples.
  EXPECT_EQ(fs::last_write_time(library("tavik-17000") / "chunks/0001/mic.wav"), written_at);
  // No audio came with this upload, so the digest has to be carried over from the earlier record.
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-17000")->at("audio"), held);
  EXPECT_NE(library_file("tavik-17000", "transcript.json"), "<none>");
}

// Import records of older versions hold an audio digest taken over the
// opened plaintext, which no hello of a phone that seals its files names.
// The hello then finds no held audio and the phone sends the files once
// more; that import puts the digest of the uploaded files in the record, so
// the hellos after it find the audio held.
TEST_F(PhoneSessionImport, AnOlderRecordsPlaintextAudioDigestGivesWayToTheUploadedOneAtTheNextImport) {
  const PhoneSessionPlan plan = two_chunk_session();
  stage(plan, /*sealed=*/true);
  ASSERT_TRUE(import());
  TextMap older = *read_imported_marker(root(), PHONE, "tavik-17000");
  // Puts a digest of the opened chunks in the record, in place of the one over the sealed files.
  older["audio"] = audio_digest({digest_of(plan.chunks[0].bytes), digest_of(plan.chunks[1].bytes)});
  ASSERT_TRUE(write_imported_marker(root(), PHONE, "tavik-17000", older));

  stage(plan, /*sealed=*/true);
  // Read after the second staging, since the record must name the files of this upload.
  const std::vector<std::string> uploaded = staged_audio_digests(plan);
  ASSERT_EQ(import(), "tavik-17000");
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-17000")->at("audio"), audio_digest(uploaded));
  EXPECT_EQ(library_samples("tavik-17000", "chunks/0001/mic.wav"), fixtures::tone_samples(1));
}

TEST_F(PhoneSessionImport, HeldAudioWhoseMicrophoneFileWentIsReadAgain) {
  stage(two_chunk_session());
  ASSERT_TRUE(import());
  const std::string held = read_imported_marker(root(), PHONE, "tavik-17000")->at("audio");
  // The record and the claim still say that the audio is held, but the library has lost one of its
  // files.
  fs::remove(library("tavik-17000") / "chunks/0002/mic.wav");

  // This time the chunks are staged as well, so the import has something to restore the file from.
  stage(two_chunk_session());
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-17000", claim_of({}, {}, held)));
  ASSERT_EQ(import(), "tavik-17000");
  // The claim alone is not trusted: the missing file is noticed and chunk 2 is read from the inbox
  // again.
  EXPECT_EQ(library_samples("tavik-17000", "chunks/0002/mic.wav"), fixtures::tone_samples(2));
}

TEST_F(PhoneSessionImport, FilesTheSimulatedPhoneSealedOpenAndOnlyForThisDesktop) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1690000000);
  const auto desktop_public = crypto::x25519_public_key(m_desktop.secret);
  // Each file is sealed on its own, as separate uploads are, and by the phone simulator instead of
  // the phone_sealed helper.
  for (const auto& [name, bytes] : fixtures::phone_session_files(plan)) {
    stage_file(plan.session, name, sealed_by_phone_simulator(bytes, "desk-id", desktop_public));
  }
  ASSERT_EQ(import(), "tavik-17000");
  EXPECT_EQ(library_file("tavik-17000", "transcript.json"), *plan.transcript);
  EXPECT_EQ(library_samples("tavik-17000", "chunks/0001/mic.wav"), fixtures::tone_samples(1));

  // The same phone's file for another machine does not open here.
  stage(plan);
  // Replaces one file of an otherwise readable session; a single file sealed for another machine
  // refuses the whole import.
  stage_file(plan.session, "transcript.json",
             sealed_by_phone_simulator(*plan.transcript, "other-desk",
                                       crypto::x25519_public_key(crypto::random_secret<32>())));
  auto refused = import();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ImportError::Sealed);
}

TEST_F(PhoneSessionImport, AnM4aChunkIsDecodedTo16kHzWav) {
  PhoneSessionPlan plan;
  plan.chunks = {{"chunks/0001/mic.m4a", fixtures::m4a_bytes(TAVIK_PHONE_M4A)}};
  // An empty sample would mean that the fixture file was not read, and the import below would then
  // fail for the wrong reason.
  ASSERT_FALSE(plan.chunks[0].bytes.empty());
  stage(plan, /*sealed=*/true);
  ASSERT_EQ(import(), "tavik-17000");
  auto wav = transcript::read_wav_tolerant(library("tavik-17000") / "chunks/0001/mic.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 16000U);
  // A loose lower bound: 7000 samples at 16 kHz last about 0.44 seconds.
  EXPECT_GT(wav->samples.size(), 7000U);  // about half a second
  // The manifest must name the decoded file, since the phone's mic.m4a is not what the library
  // plays from this path.
  EXPECT_EQ(library_manifest("tavik-17000").find("chunks")->as_array()[0].find("mic_wav_relative")->as_string(),
            "chunks/0001/mic.wav");
}

TEST_F(PhoneSessionImport, ChunksWhoseWavsWouldClashKeepTheirOwnNames) {
  PhoneSessionPlan plan;
  // Both files lie directly in chunks/, so naming each one mic.wav within its folder would send
  // both to chunks/mic.wav. They keep the names 0001.wav and 0002.wav instead.
  plan.chunks = {fixtures::wav_chunk("chunks/0001.wav", 1), fixtures::wav_chunk("chunks/0002.wav", 2)};
  stage(plan);
  ASSERT_EQ(import(), "tavik-17000");
  EXPECT_EQ(library_samples("tavik-17000", "chunks/0001.wav"), fixtures::tone_samples(1));
  EXPECT_EQ(library_samples("tavik-17000", "chunks/0002.wav"), fixtures::tone_samples(2));
  EXPECT_FALSE(exists_nofollow(library("tavik-17000") / "chunks/mic.wav"));
  const json::Value manifest = library_manifest("tavik-17000");
  const auto& chunks = manifest.find("chunks")->as_array();
  // The manifest has to use the kept names as well, or the chunks would not be found.
  EXPECT_EQ(chunks[0].find("mic_wav_relative")->as_string(), "chunks/0001.wav");
  EXPECT_EQ(chunks[1].find("mic_wav_relative")->as_string(), "chunks/0002.wav");
}

TEST_F(PhoneSessionImport, BadInputFailsWithItsKindAndChangesNoFolder) {
  const auto desktop_public = crypto::x25519_public_key(m_desktop.secret);
  const auto other_public = crypto::x25519_public_key(crypto::random_secret<32>());
  // shape alters the plan before staging, and a null stage_it means that the whole plan is staged.
  // The .M4A case ends in Undecodable and not Unsupported, so the extension is recognised in
  // capitals, while an .ogg is refused by its kind.
  const struct {
    const char* name;
    std::function<void(PhoneSessionPlan&)> shape;
    std::function<void(const PhoneSessionPlan&)> stage_it;
    ImportError error;
  } cases[] = {
      {"schema 1", [](PhoneSessionPlan& s) { s.schema_version = 1; }, nullptr, ImportError::Unsupported},
      {"a chunk outside the session", [](PhoneSessionPlan& s) { s.raw_chunk_names = {"\"../x.wav\""}; }, nullptr,
       ImportError::Unsupported},
      {"a chunk name that is no text", [](PhoneSessionPlan& s) { s.raw_chunk_names = {"7"}; }, nullptr,
       ImportError::Unsupported},
      {"names that clash both ways",
       [](PhoneSessionPlan& s) {
         // Neither naming works here: as mic.wav both would be chunks/0001/mic.wav, and under
         // their own names a.m4a becomes a.wav, which the second chunk already has.
         s.chunks = {fixtures::wav_chunk("chunks/0001/a.m4a", 1), fixtures::wav_chunk("chunks/0001/a.wav", 2)};
       },
       nullptr, ImportError::Unsupported},
      {"an undecodable M4A",
       [](PhoneSessionPlan& s) { s.chunks = {{"chunks/0001/mic.M4A", "not audio at all"}}; }, nullptr,
       ImportError::Undecodable},
      {"an undecodable ogg", [](PhoneSessionPlan& s) { s.chunks = {{"chunks/0001/mic.ogg", "not audio at all"}}; },
       nullptr, ImportError::Unsupported},
      {"a chunk not staged yet", [](PhoneSessionPlan&) {},
       [this](const PhoneSessionPlan& s) {
         // The manifest lists two chunks and only the first is staged, as when an upload is still
         // under way.
         stage_file(s.session, "manifest.json", fixtures::phone_manifest(s));
         stage_file(s.session, s.chunks[0].name, s.chunks[0].bytes);
       },
       ImportError::Missing},
      {"a manifest sealed to another machine", [](PhoneSessionPlan&) {},
       [&](const PhoneSessionPlan& s) {
         stage(s);
         // Staged last so that it replaces the readable manifest; the other files would open.
         stage_file(s.session, "manifest.json", phone_sealed(fixtures::phone_manifest(s), "other", other_public));
       },
       ImportError::Sealed},
      {"a manifest envelope with bad base64", [](PhoneSessionPlan&) {},
       [&](const PhoneSessionPlan& s) {
         stage(s);
         // The envelope is sealed correctly for this desktop and then gets a body that cannot be
         // decoded, so the form is at fault and not the key, which makes it Unsupported.
         auto doc = *json::parse(phone_sealed(fixtures::phone_manifest(s), "desk-id", desktop_public));
         doc.as_object()["ciphertext_b64"] = json::Value("***not base64***");
         stage_file(s.session, "manifest.json", *json::write(doc));
       },
       ImportError::Unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the inbox is cleared between cases. The library needs no clearing, because each case
    // must leave it without a folder.
    fs::remove_all(root());
    PhoneSessionPlan plan = two_chunk_session();
    c.shape(plan);
    if (c.stage_it) {
      c.stage_it(plan);
    } else {
      stage(plan);
    }
    auto imported = import();
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), c.error) << import_error_name(imported.error());
    EXPECT_TRUE(session_folders().empty());
    // A refused upload stays in the inbox whatever the reason, so a later pass can try it again.
    EXPECT_TRUE(staged("tavik-17000"));
  }
}

TEST_F(PhoneSessionImport, IdsThatAreNoPhoneSessionIdsAreUnsupportedBeforeAnythingIsRead) {
  // The refused ids have thirteen digits, a capital letter, no digits, and a number from which the
  // desktop gives out its own fresh ids. Nothing is staged, so an import that read the inbox first
  // would report Missing instead.
  for (const char* id : {"tavik-1234567890123", "Tavik-1", "tavik-", "tavik-900000000000"}) {
    auto imported = import(id);
    ASSERT_FALSE(imported) << id;
    EXPECT_EQ(imported.error(), ImportError::Unsupported) << id;
  }
}

TEST_F(PhoneSessionImport, ATombstonedSessionIsEntombedAndWritesNothing) {
  stage(two_chunk_session());
  // The tombstone is kept by session and phone, and an empty object is enough: its presence alone
  // stops the import, although a complete upload is waiting.
  put(tombstone_path(root(), "tavik-17000", PHONE), "{}");
  auto imported = import();
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), ImportError::Entombed);
  EXPECT_TRUE(session_folders().empty());
}

TEST_F(PhoneSessionImport, AFailedReimportLeavesTheExistingFolderAsItWas) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1690000000);
  plan.notes = R"({"text":"first"})";
  stage(plan);
  ASSERT_TRUE(import());
  const std::string transcript_before = library_file("tavik-17000", "transcript.json");
  const std::string manifest_before = library_file("tavik-17000", "manifest.json");

  // A later transcript and new notes arrive, and the manifest cannot be
  // written beside its target.
  plan.transcript = phone_transcript(1690000100, std::nullopt, false, "a later transcript");
  plan.notes = R"({"text":"second"})";
  stage(plan);
  {
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const fs::path& path) {
          const bool manifest = path.filename().string().starts_with("manifest.json");
          // Reads and opens go through, so the staged manifest can still be read. Other operations
          // on names that begin with manifest.json fail, including those on a temporary file
          // written beside the target.
          return manifest && op != syncsafe::FileOp::Read && op != syncsafe::FileOp::Open ? EIO : 0;
        },
        [](std::uint64_t) {});
    auto failed = import();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ImportError::Io);
  }
  // The transcript and the notes could have been written, so their old text shows that no file is
  // put in place while another one of the set fails.
  EXPECT_EQ(library_file("tavik-17000", "transcript.json"), transcript_before);
  EXPECT_EQ(library_file("tavik-17000", "notes.json"), R"({"text":"first"})");
  EXPECT_EQ(library_file("tavik-17000", "manifest.json"), manifest_before);
  // Files prepared under a name ending in .importing must be cleaned up on failure, also in the
  // subfolders.
  for (const auto& entry : fs::recursive_directory_iterator(library("tavik-17000"))) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".importing")) << entry.path();
  }
  EXPECT_EQ(session_folders(), std::vector<std::string>{"tavik-17000"}) << "the chunks' staging folder stays";
  EXPECT_TRUE(staged("tavik-17000"));

  // The faults ended with their block. Nothing is staged again, so this succeeds only because the
  // failed import left the upload whole.
  ASSERT_TRUE(import());
  EXPECT_NE(library_file("tavik-17000", "transcript.json").find("a later transcript"), std::string::npos);
  EXPECT_EQ(library_file("tavik-17000", "notes.json"), R"({"text":"second"})");
}

// A phone's new upload of a meeting this desktop works on (its finalize, a
// pass the user asked for, a cut, its queued recovery) waits for a later
// pass and leaves its files alone until the work is done.
TEST_F(PhoneSessionImport, AReimportWaitsForTheWorkOnItsMeeting) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1690000000);
  stage(plan);
  ASSERT_TRUE(import());
  const std::string transcript_before = library_file("tavik-17000", "transcript.json");
  const std::string manifest_before = library_file("tavik-17000", "manifest.json");
  plan.transcript = phone_transcript(1690000100, std::nullopt, false, "a later transcript");
  for (const bool recovery : {false, true}) {
    SCOPED_TRACE(recovery ? "its recovery is queued" : "a pass runs");
    stage(plan);
    {
      // The slot stands for work on the meeting and is given up when held leaves the block, so the
      // last import below is free to run.
      std::optional<finalize::FinalizeSlot> held =
          recovery ? finalize::claim_recovery_queue_slot("tavik-17000") : finalize::claim_finalize_slot("tavik-17000");
      ASSERT_TRUE(held.has_value());
      auto waited = import();
      ASSERT_FALSE(waited);
      // Reported like a disk failure, which leaves the upload in place to be tried again.
      EXPECT_EQ(waited.error(), ImportError::Io);
      EXPECT_EQ(library_file("tavik-17000", "transcript.json"), transcript_before);
      EXPECT_EQ(library_file("tavik-17000", "manifest.json"), manifest_before);
      EXPECT_TRUE(staged("tavik-17000"));
    }
  }
  // Uses the files left from the last refused round and needs no new upload.
  ASSERT_TRUE(import());
  EXPECT_NE(library_file("tavik-17000", "transcript.json").find("a later transcript"), std::string::npos);
}

TEST_F(PhoneSessionImport, AnImportStoppedAtAnyStepLeavesTheFolderAbsentOrCompleteAndTheNextPassFinishesIt) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1690000000);
  plan.notes = R"({"text":"notes"})";
  // Stops the import at its first change, then at its second, and so on. The loop has no end
  // condition here; it ends once an import makes fewer changes than stop_at.
  for (int stop_at = 1;; ++stop_at) {
    SCOPED_TRACE(stop_at);
    fs::remove_all(sessions());
    fs::remove_all(root());
    fs::create_directories(sessions());
    stage(plan);
    // From the stop on, no change reaches the disk: the process is gone.
    int changes = 0;
    bool stopped = false;
    {
      syncsafe::ScopedFileFaults faults(
          [&](syncsafe::FileOp op, const fs::path&) {
            using syncsafe::FileOp;
            // Only operations that change the disk are counted. Others succeed before the stop and
            // fail after it, as nothing runs on in a process that is gone.
            if (op != FileOp::Create && op != FileOp::Rename && op != FileOp::RemoveFile && op != FileOp::CreateDir &&
                op != FileOp::RemoveDir) {
              return stopped ? EIO : 0;
            }
            // With stop_at 3, changes 1 and 2 go through, and the third and everything after it
            // fail. Once stopped is set, the count no longer moves.
            stopped = stopped || ++changes >= stop_at;
            return stopped ? EIO : 0;
          },
          [](std::uint64_t) {});
      (void)import();
    }
    const fs::path folder = library("tavik-17000");
    // If the folder is visible at all, it must already have its last chunk, its owner and its
    // notes; a folder with only some of them would be a half-finished import in the library.
    if (exists_nofollow(folder)) {
      EXPECT_EQ(library_samples("tavik-17000", "chunks/0002/mic.wav"), fixtures::tone_samples(2));
      EXPECT_EQ(manifest_text("tavik-17000", "origin_device"), PHONE);
      EXPECT_NE(library_file("tavik-17000", "notes.json"), "<none>");
    }
    if (!stopped) break;  // the import ran through before the stop
    // The next pass completes it; only an import that already recorded
    // itself (its staged files partly gone with the stop) has nothing
    // left to read. Either way the record matches the folder.
    auto again = import();
    if (!again) {
      // Missing is the one failure allowed, because the staged files may already be partly removed
      // after the import recorded itself.
      EXPECT_EQ(again.error(), ImportError::Missing);
    }
    const auto record = read_imported_marker(root(), PHONE, "tavik-17000");
    // Checked after a Missing as well: the record must then have been written before the first
    // staged file was removed.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("content.notes"), digest_of(*plan.notes));
    EXPECT_EQ(library_samples("tavik-17000", "chunks/0001/mic.wav"), fixtures::tone_samples(1));
    EXPECT_NE(library_file("tavik-17000", "notes.json"), "<none>");
    // Ends the test if no import ever runs through, which would otherwise keep the loop going
    // forever.
    ASSERT_LT(stop_at, 200);
  }
}

}  // namespace
}  // namespace tavik::sync::test
