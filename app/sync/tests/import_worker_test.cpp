/*
 * Runs the import worker against a staged inbox and a library folder and checks what it reports,
 * stores and leaves staged. services() supplies callbacks that note events and imported ids; a
 * test adjusts them, hands them to start_worker, asks for a pass with start() and blocks in
 * wait_idle() before it looks at the results. The callbacks run during the worker's pass, so the
 * lists they fill are guarded by m_mutex. File faults and blocking callbacks put failures,
 * deletions and further starts at a chosen point of a pass. The parameterized tests at the end
 * upload one session again and again and count the imports.
 */
#include "tavik/sync/import/import_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "phone_import_fixture.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

class ImportWorker : public PhoneImportFixture {
 protected:
  // The callbacks capture this fixture, so the worker goes first, while the mutex, lists and
  // folders still exist. Locals a test captures by reference are gone even earlier, so such a test
  // must wait until the worker is idle before it returns.
  ~ImportWorker() override { m_worker.reset(); }

  // Services with which every finishing step succeeds and does nothing. A test that wants another
  // behaviour changes the returned value before start_worker moves it into the worker.
  SyncImportServices services() {
    SyncImportServices s;
    s.inbox_root = root();
    s.sessions_folder = sessions();
    s.opening = [this]() -> std::expected<IdentityX25519Secret, std::string> { return m_desktop; };
    s.device_names = [] { return std::map<std::string, std::string>{{std::string(PHONE), "Pixel 8"}}; };
    s.emit = [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
      std::lock_guard lock(m_mutex);
      // Name and payload are joined by a space, so searching for "sync:import " with its space
      // finds that event and not a longer name.
      m_events.push_back(std::string(event) + " " + payload);
      return {};
    };
    const auto ok = [](std::string_view) -> std::expected<void, std::string> { return {}; };
    s.finishing.dedup = ok;
    s.finishing.summarize = ok;
    s.finishing.chapters = [](std::string_view) -> std::expected<ChaptersDone, std::string> { return ChaptersDone{}; };
    s.on_imported = [this](std::string_view id) {
      std::lock_guard lock(m_mutex);
      m_imported.emplace_back(id);
    };
    return s;
  }
  // The reference belongs to m_worker and is good only until that is reset or replaced.
  SyncImportWorker& start_worker(SyncImportServices s) {
    m_worker = std::make_unique<SyncImportWorker>(std::move(s));
    return *m_worker;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so a test can walk it without holding the lock while the worker adds more.
    return m_events;
  }
  // The events whose text holds every part, in order.
  std::vector<std::string> matching(std::string_view part) {
    std::vector<std::string> out;
    for (const std::string& e : events()) {
      // The part may stand in the event's name or anywhere in its payload.
      if (e.find(part) != std::string::npos) out.push_back(e);
    }
    return out;
  }
  // Gives a device something to apply that is not a session, so a start for it has work to do.
  void stage_profile_record(std::string_view device) {
    const std::string body = R"({"schema_version":1,"tags":[]})";
    ASSERT_TRUE(store_inbox_file(root(), device, "profile", "tags.json", digest_of(body), crypto::as_bytes(body)));
  }

  std::mutex m_mutex;
  std::vector<std::string> m_events;
  // Tests read this without the lock, which is sound only once wait_idle has returned.
  std::vector<std::string> m_imported;
  std::unique_ptr<SyncImportWorker> m_worker;
  // Lets a callback reach the worker, which does not exist yet when the callback is written. Set
  // it before start().
  SyncImportWorker* m_running = nullptr;
};

TEST_F(ImportWorker, NothingToDoAsksForNoPass) {
  PhoneSessionPlan incomplete = two_chunk_session();
  // The manifest names two chunks and neither is staged, so the session is still being received
  // and start() finds nothing to do.
  stage_file("tavik-17000", "manifest.json", fixtures::phone_manifest(incomplete));
  SyncImportWorker& worker = start_worker(services());
  EXPECT_FALSE(worker.start(PHONE));
  worker.wait_idle();
  EXPECT_TRUE(events().empty());
}

TEST_F(ImportWorker, AReadySessionIsImportedFinishedAndReportedStageByStage) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.title = "Design review";
  stage(plan, /*sealed=*/true);
  SyncImportWorker& worker = start_worker(services());
  ASSERT_TRUE(worker.start(OTHER_PHONE));  // any device's start imports every device's sessions
  worker.wait_idle();

  std::vector<std::string> stages;
  for (const std::string& e : matching("sync:import ")) {
    // The 9 skips the characters of "stage":" with its quotes and colon, so the cut begins at the
    // value and runs to its closing quote.
    const auto at = e.find("\"stage\":\"") + 9;
    stages.push_back(e.substr(at, e.find('"', at) - at));
    EXPECT_NE(e.find("\"device_name\":\"Pixel 8\""), std::string::npos) << e;
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"importing", "audio", "transcript", "summary", "chapters", "done"}));
  EXPECT_NE(matching("sync:import ").back().find("\"title\":\"Design review\""), std::string::npos);
  const auto library_events = matching("library:changed");
  // The page hears twice of the one session: first that it was added, then that it was updated.
  ASSERT_EQ(library_events.size(), 2U);
  EXPECT_NE(library_events[0].find("\"kind\":\"added\",\"session_id\":\"tavik-17000\""), std::string::npos);
  EXPECT_NE(library_events[1].find("\"kind\":\"updated\",\"session_id\":\"tavik-17000\""), std::string::npos);
  EXPECT_EQ(m_imported, std::vector<std::string>{"tavik-17000"});
  EXPECT_TRUE(logged("sync: imported tavik-17000 from phone-7f3a as tavik-17000"));
}

// A transcript edited on the phone and sent again: when the page hears of
// the import, what it shows (the session's transcript.md) is the new text,
// not what the finishing pipeline rendered of the old one.
TEST_F(ImportWorker, ATranscriptSentAgainIsWhatThePageReadsWhenItHearsOfTheImport) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1'700'000'000, std::nullopt, false, "the words as first heard");
  SyncImportServices s = services();
  std::vector<std::string> shown;
  // The capture copies the old emit before the assignment replaces it, so events still reach
  // m_events; calling s.emit from inside would not do that. Reading the file here catches what a
  // page would see at that very moment, where a read after wait_idle would also accept text
  // written too late.
  s.emit = [this, &shown, emit = s.emit](std::string_view event, std::string payload) {
    if (event == "library:changed" && payload.find("tavik-17000") != std::string::npos) {
      shown.push_back(library_file("tavik-17000", "transcript.md"));
    }
    return emit(event, std::move(payload));
  };
  SyncImportWorker& worker = start_worker(std::move(s));
  stage(plan, /*sealed=*/true);
  ASSERT_TRUE(worker.start(PHONE));
  worker.wait_idle();
  ASSERT_FALSE(shown.empty());
  // The first notice counts: the text has to be in place before anything is announced.
  EXPECT_NE(shown.front().find("words as first heard"), std::string::npos) << shown.front();
  // What the finishing pipeline renders of it.
  ASSERT_TRUE(sealfile::write_session_file(library("tavik-17000") / "transcript.md",
                                           "**Speaker 1** the words as first heard\n"));

  shown.clear();
  // Same time of transcription, but an edit 600 seconds later, which puts it above the copy
  // already in the library.
  plan.transcript = phone_transcript(1'700'000'000, 1'700'000'600, false, "the words as corrected on the phone");
  stage(plan, /*sealed=*/true);
  ASSERT_TRUE(worker.start(PHONE));
  worker.wait_idle();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.front().find("words as corrected on the phone"), std::string::npos) << shown.front();
  EXPECT_EQ(shown.front().find("first heard"), std::string::npos) << shown.front();
}

TEST_F(ImportWorker, ASessionThatCanNeverImportIsRefusedWithItsTitleAndTime) {
  PhoneSessionPlan plan;
  plan.session = "tavik-42";
  plan.title = "Broken";
  // The one chunk the manifest names is present, so the session counts as ready and the pass takes
  // it up; only decoding shows that it is no audio.
  plan.chunks = {{"chunks/0001/mic.m4a", "not audio"}};
  stage(plan);
  SyncImportWorker& worker = start_worker(services());
  ASSERT_TRUE(worker.start(PHONE));
  worker.wait_idle();
  const auto refused = matching("sync:refused");
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_NE(refused[0].find("\"reason\":\"undecodable\""), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find("\"title\":\"Broken\""), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find("\"recorded_at_unix_seconds\":42"), std::string::npos) << refused[0];
  EXPECT_EQ(matching("sync:changed").size(), 1U);
  EXPECT_TRUE(read_refusal(root(), PHONE, "tavik-42"));
  EXPECT_FALSE(staged("tavik-42"));
  // The refusal must leave no half-made folder in the library.
  EXPECT_TRUE(session_folders().empty());
}

TEST_F(ImportWorker, ALibraryThatCannotBeWrittenLeavesTheSessionStagedAndReportsItReceived) {
  stage(two_chunk_session());
  SyncImportWorker& worker = start_worker(services());
  {
    const std::string sessions_text = sessions().string();
    // The faults last as long as this block, so wait_idle has to come inside it; otherwise the
    // pass could run on after they are lifted.
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const std::filesystem::path& path) {
          const bool in_library = path.string().starts_with(sessions_text);
          // Opening and reading work everywhere, and so does the inbox. Anything else below the
          // library folder fails with EIO, while 0 lets an operation through.
          return in_library && op != syncsafe::FileOp::Read && op != syncsafe::FileOp::Open ? EIO : 0;
        },
        [](std::uint64_t) {});
    ASSERT_TRUE(worker.start(PHONE));
    worker.wait_idle();
  }
  const auto imports = matching("sync:import ");
  ASSERT_EQ(imports.size(), 2U);
  // The first report said the import had begun. This one takes it back to receiving, with all
  // audio there, so the phone's session does not seem stuck half imported.
  EXPECT_NE(imports[1].find(R"("stage":"receiving")"), std::string::npos) << imports[1];
  EXPECT_NE(imports[1].find(R"("received":2,"total":2)"), std::string::npos) << imports[1];
  EXPECT_TRUE(staged("tavik-17000"));
  EXPECT_TRUE(logged("sync: tavik-17000 not imported: Io; tried again at the next hello"));

  ASSERT_TRUE(worker.start(PHONE));  // the next hello
  worker.wait_idle();
  EXPECT_EQ(session_folders(), std::vector<std::string>{"tavik-17000"});
}

TEST_F(ImportWorker, ASessionDeletedOnThePhoneAsItLandsIsTakenBack) {
  stage(two_chunk_session());
  SyncImportWorker& worker = start_worker(services());
  {
    // The phone's tombstone arrives while the import records itself.
    const fs::path tombstone = tombstone_path(root(), "tavik-17000", PHONE);
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          const bool writes = op != syncsafe::FileOp::Open && op != syncsafe::FileOp::Read;
          // The first write below /imported/ is the moment the import records itself. The
          // tombstone is put there once, and returning 0 lets that write go on, so the deletion
          // falls between the import's start and its end.
          if (writes && path.string().find("/imported/") != std::string::npos && !exists_nofollow(tombstone)) {
            put(tombstone, "{}");
          }
          return 0;
        },
        [](std::uint64_t) {});
    ASSERT_TRUE(worker.start(PHONE));
    worker.wait_idle();
  }
  EXPECT_TRUE(logged("sync: tavik-17000 from phone-7f3a was deleted as it landed as tavik-17000"));
  // Folder and marker are both undone, and the page never heard of the session, so it has nothing
  // to take back.
  EXPECT_TRUE(session_folders().empty());
  EXPECT_FALSE(read_imported_marker(root(), PHONE, "tavik-17000"));
  EXPECT_TRUE(matching("library:changed").empty());
  EXPECT_EQ(matching("sync:import ").size(), 1U);  // importing, and nothing after
}

TEST_F(ImportWorker, StartsDuringAPassAskForOneMorePassWithTheirDevices) {
  // Both devices have a record waiting, so the list of calls shows which device a pass was asked
  // for.
  stage_profile_record(PHONE);
  stage_profile_record(OTHER_PHONE);
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool entered = false;
  bool released = false;
  std::vector<std::string> calls;
  SyncImportServices s = services();
  s.apply_records = [&](std::string_view device, const IdentityX25519Secret&) {
    std::unique_lock lock(gate_mutex);
    calls.emplace_back(device);
    // Only the first call blocks, which holds the first pass open. Waiting releases gate_mutex, so
    // the test can take it to see entered and set released.
    if (!entered) {
      entered = true;
      gate.notify_all();
      gate.wait(lock, [&] { return released; });
    }
    return false;
  };
  SyncImportWorker& worker = start_worker(std::move(s));
  ASSERT_TRUE(worker.start(PHONE));
  {
    std::unique_lock lock(gate_mutex);
    // Makes sure the pass is under way; a start made sooner might be taken into the first pass
    // instead of asking for another.
    gate.wait(lock, [&] { return entered; });
  }
  // Both calls say that a pass will come, though they share one. The first pass applies only
  // PHONE's records, even with OTHER_PHONE's already staged.
  EXPECT_TRUE(worker.start(OTHER_PHONE));
  EXPECT_TRUE(worker.start(OTHER_PHONE));
  {
    std::lock_guard lock(gate_mutex);
    // Set under the lock, so the callback cannot check the flag and fall asleep between the change
    // and the wake-up.
    released = true;
  }
  gate.notify_all();
  worker.wait_idle();
  // One pass for the first start, one more for both later starts.
  EXPECT_EQ(calls, (std::vector<std::string>{std::string(PHONE), std::string(OTHER_PHONE)}));
}

TEST_F(ImportWorker, StoppingEndsThePassBetweenSessions) {
  stage(two_chunk_session("tavik-17000"));
  stage(two_chunk_session("tavik-18000"));
  SyncImportServices s = services();
  s.finishing.dedup = [this](std::string_view) -> std::expected<void, std::string> {
    // Called from within the pass itself, so stop() can only ask for an end; the join is left to
    // the worker's destruction.
    m_running->stop();  // asked while the first session finishes
    return {};
  };
  SyncImportWorker& worker = start_worker(std::move(s));
  // Must be set before start(), since the callback follows this pointer as soon as the first
  // session is finished.
  m_running = &worker;
  ASSERT_TRUE(worker.start(PHONE));
  worker.wait_idle();
  m_worker.reset();  // joins the thread
  // The session in hand is completed and the next one is not begun, so it stays staged for a later
  // pass.
  EXPECT_EQ(session_folders(), std::vector<std::string>{"tavik-17000"});
  EXPECT_TRUE(staged("tavik-18000"));
}

// A phone uploads a session it sent before, though no hello asked for it
// (after an upload cut mid-body it sends every file again). What it sends
// is sealed by the phone once and kept, as a phone keeps its files.
// What becomes of the uploads after the first.
enum class Again {
  Dropped,   // found to bring nothing new
  Imported,  // something is new
  Waits,     // a file the first import took never comes again
};

// One way in which the second upload differs. The change is a plain function pointer, so a case
// can capture nothing and works only on the plan, the library folder and the inbox it is given.
struct AgainCase {
  const char* name;
  // Changes what is staged again, or the library, before the second pass.
  void (*change)(PhoneSessionPlan& plan, const std::filesystem::path& library, const std::filesystem::path& inbox);
  Again outcome;
};

// gtest finds this by its name and prints the case's name in place of its raw bytes.
void PrintTo(const AgainCase& c, std::ostream* out) { *out << c.name; }

class UploadedAgain : public ImportWorker, public ::testing::WithParamInterface<AgainCase> {
 protected:
  // A fresh plan on each call. The checks at the end use it for the original notes, as the test's
  // own plan may have been changed by then.
  PhoneSessionPlan plan() const {
    PhoneSessionPlan p = two_chunk_session();
    p.title = "Design review";
    p.transcript = phone_transcript(1'700'000'000);
    p.notes = R"({"schema_version":1,"text":"agenda"})";
    p.live_captions = "{\"text\":\"hello\"}\n";
    return p;
  }
  // The session's files as the phone uploads them, each sealed to this
  // desktop once: the same bytes every time they are staged.
  std::map<std::string, std::string> sealed_once(const PhoneSessionPlan& p) {
    const auto desktop_public = crypto::x25519_public_key(m_desktop.secret);
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : fixtures::phone_session_files(p)) {
      // Name and plain bytes together are the key. An unchanged file gets the very bytes it had
      // before, and so the same digest, while a changed one is sealed anew.
      const auto kept = m_sealed.find(name + "\n" + bytes);
      files[name] = kept != m_sealed.end() ? kept->second : phone_sealed(bytes, "desk-id", desktop_public);
      m_sealed[name + "\n" + bytes] = files[name];
    }
    return files;
  }
  void stage_files(const std::map<std::string, std::string>& files, const std::vector<std::string>& leave_out = {}) {
    for (const auto& [name, bytes] : files) {
      // Names to leave out that the plan does not have, such as speakers.json here, do no harm.
      if (std::find(leave_out.begin(), leave_out.end(), name) == leave_out.end()) stage_file("tavik-17000", name, bytes);
    }
  }
  // Counts the sessions taken up for import, whether or not they were completed.
  int imports() { return static_cast<int>(matching(R"("stage":"importing")").size()); }

  // Lives for one case only, as gtest builds a new fixture for each.
  std::map<std::string, std::string> m_sealed;
};

TEST_P(UploadedAgain, IsImportedOnlyWhenItBringsSomethingNew) {
  PhoneSessionPlan p = plan();
  SyncImportWorker& worker = start_worker(services());
  stage_files(sealed_once(p));
  ASSERT_TRUE(worker.start(PHONE));
  worker.wait_idle();
  // Everything below counts from this one import, so the test stops here if it did not happen.
  ASSERT_EQ(imports(), 1);
  ASSERT_EQ(session_folders(), std::vector<std::string>{"tavik-17000"});

  // Runs after the first import and before the files are sealed again, so a changed plan yields
  // new bytes, and a change to the library or the claim is in place for the next pass.
  GetParam().change(p, library("tavik-17000"), root());
  const std::map<std::string, std::string> again = sealed_once(p);
  // Uploaded again in two goes, as after a cut: the manifest and audio,
  // a pass, then the rest, a pass; five times over.
  for (int round = 0; round < 5; ++round) {
    // What remains is the manifest and the audio. They make the session ready without its other
    // files, so this pass must not take those for removed.
    stage_files(again, {"transcript.json", "speakers.json", "notes.json", "live_transcript.jsonl"});
    (void)worker.start(PHONE);
    worker.wait_idle();
    for (const char* name : {"transcript.json", "notes.json", "live_transcript.jsonl"}) {
      // The case without notes has none to stage, so it stays incomplete through all five rounds.
      if (again.contains(name)) stage_file("tavik-17000", name, again.at(name));
    }
    (void)worker.start(PHONE);
    worker.wait_idle();
  }
  // The whole of it once more, then a pass.
  stage_files(again);
  (void)worker.start(PHONE);
  worker.wait_idle();

  if (GetParam().outcome == Again::Imported) {
    // At least one more import is asked for, not exactly one, since the files go up in several
    // goes and a pass may import after each.
    EXPECT_GE(imports(), 2);
    EXPECT_EQ(session_folders(), std::vector<std::string>{"tavik-17000"});
    return;
  }
  EXPECT_EQ(imports(), 1) << "imports of a session whose files had not changed";
  if (GetParam().outcome == Again::Waits) {
    // Neither taken for a removal of the missing file nor reported done.
    EXPECT_FALSE(logged("not imported again"));
    // The single "done" is that of the first import.
    EXPECT_EQ(matching(R"("stage":"done")").size(), 1U);
    EXPECT_TRUE(staged("tavik-17000"));
    EXPECT_EQ(library_file("tavik-17000", "notes.json"), *plan().notes);
    // The next run sweeps what the import record holds.
    m_worker.reset();
    // A new worker over the same folders plays the next run; the old one is gone, so two never
    // share the inbox. run_pass is called directly, so its effects can be checked without
    // wait_idle.
    SyncImportWorker next(services());
    next.run_pass({});
    EXPECT_FALSE(staged("tavik-17000"));
    EXPECT_EQ(library_file("tavik-17000", "notes.json"), *plan().notes);
    // Both workers report into the same list, so a count still at 1 shows that the files were
    // cleared away and not imported.
    EXPECT_EQ(imports(), 1);
    return;
  }
  EXPECT_EQ(matching(R"("kind":"added")").size(), 1U);
  // The owner of on_imported is told of the first import only, not of the uploads that were
  // dropped.
  EXPECT_EQ(m_imported, std::vector<std::string>{"tavik-17000"});
  EXPECT_TRUE(logged("sync: tavik-17000 from phone-7f3a is already in the library as tavik-17000; not imported again"));
  // Each upload's report ended with the session it is in the library.
  const auto reports = matching("sync:import ");
  ASSERT_FALSE(reports.empty());
  // The last report ends in "done" and names the library session, so a dropped upload does not
  // stay open on the page.
  EXPECT_NE(reports.back().find(R"("library_session":"tavik-17000")"), std::string::npos) << reports.back();
  EXPECT_NE(reports.back().find(R"("stage":"done")"), std::string::npos) << reports.back();
  EXPECT_FALSE(staged("tavik-17000"));
  // The library kept what it had.
  EXPECT_EQ(library_file("tavik-17000", "notes.json"), *plan().notes);
}

// The last argument turns a case's name into part of the test's name, so the names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadedAgain,
    ::testing::Values(
        AgainCase{"SameFiles", [](PhoneSessionPlan&, const fs::path&, const fs::path&) {}, Again::Dropped},
        AgainCase{"SameFilesButTheNotes", [](PhoneSessionPlan& p, const fs::path&, const fs::path&) { p.notes.reset(); },
                  Again::Waits},
        AgainCase{"ATranscriptThatChanged",
                  [](PhoneSessionPlan& p, const fs::path&, const fs::path&) {
                    // Transcribed 500 seconds after the first one, so it is new by its bytes and
                    // also ranks higher.
                    p.transcript = phone_transcript(1'700'000'500, std::nullopt, false, "said again");
                  },
                  Again::Imported},
        AgainCase{"NotesThatChanged",
                  [](PhoneSessionPlan& p, const fs::path&, const fs::path&) {
                    p.notes = R"({"schema_version":1,"text":"agenda, amended"})";
                  },
                  Again::Imported},
        AgainCase{"AudioThatChanged",
                  [](PhoneSessionPlan& p, const fs::path&, const fs::path&) {
                    // Only the second chunk is replaced, which shows that one changed audio file
                    // is enough for an import.
                    p.chunks[1] = fixtures::wav_chunk("chunks/0002/mic.wav", 3);
                  },
                  Again::Imported},
        AgainCase{"SameFilesAskedForByAHello",
                  [](PhoneSessionPlan&, const fs::path&, const fs::path& inbox) {
                    // The claim announces nothing and the files are the same; that a hello asked
                    // for the session is reason enough to import it again.
                    ASSERT_TRUE(write_claim(inbox, PHONE, "tavik-17000", claim_of({})));
                  },
                  Again::Imported},
        AgainCase{"SameFilesAfterTheLibraryFolderWentAway",
                  [](PhoneSessionPlan&, const fs::path& library, const fs::path&) { fs::remove_all(library); },
                  Again::Imported}),
    [](const ::testing::TestParamInfo<AgainCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::sync::test
