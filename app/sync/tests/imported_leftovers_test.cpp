// What stays staged of a phone session imported already, and what the
// import worker's passes do with it: the files the import record holds go
// (by their digests, whatever their times say), anything the record does
// not hold stays for the import to judge, and a file a phone stores while
// a pass looks at a folder is never removed with it.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "phone_import_fixture.h"
#include "tavik/sync/import/import_worker.h"
#include "tavik/sync/import/phone_session_import.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view IMPORTED_SESSION = "tavik-17000";
// How long a pass that reads a folder waits for a store that came
// meanwhile to land: a store held off by the pass never does; one that is
// not lands in milliseconds, however busy the machine.
constexpr auto STORE_WAIT = 30s;

class ImportedLeftovers : public PhoneImportFixture {
 protected:
  static PhoneSessionPlan plan(std::string text = "hello from the phone") {
    PhoneSessionPlan p = two_chunk_session(std::string(IMPORTED_SESSION));
    p.transcript = phone_transcript(1'700'000'000, std::nullopt, false, std::move(text));
    p.live_captions = "{\"text\":\"hello\"}\n";
    return p;
  }
  // Imports the session as the import worker does; gives its library id.
  std::string import(const PhoneSessionPlan& p) {
    stage(p);
    auto imported = import_phone_session(view(IMPORTED_SESSION), sessions());
    EXPECT_TRUE(imported) << import_error_name(imported.error());
    EXPECT_FALSE(staged(IMPORTED_SESSION));
    return imported.value_or("");
  }
  // One file of the plan as the phone uploads it.
  static std::string file_of(const PhoneSessionPlan& p, std::string_view name) {
    for (const auto& [file, bytes] : fixtures::phone_session_files(p)) {
      if (file == name) return bytes;
    }
    ADD_FAILURE() << "no " << name << " in the plan";
    return {};
  }
  // Stages again only the named files of the plan.
  void stage_again(const PhoneSessionPlan& p, const std::vector<std::string>& names) {
    for (const std::string& name : names) stage_file(IMPORTED_SESSION, name, file_of(p, name));
  }
  InboxResult upload(std::string_view name, std::string body) {
    return upload_session_file(IMPORTED_SESSION, name, std::move(body));
  }
  void upload_all(const PhoneSessionPlan& p) {
    for (const auto& [name, bytes] : fixtures::phone_session_files(p)) ASSERT_TRUE(upload(name, bytes)) << name;
  }
  std::string staged_text(std::string_view name) const {
    auto bytes = open_inbox_session_file(root(), PHONE, IMPORTED_SESSION, name);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : "<none>";
  }
  static std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The first pass of the next run (or of the vault's next opening).
  void next_run() {
    SyncImportWorker worker(quiet_import_services());
    worker.run_pass({});
  }
};

// The staged files' times stepped to either side of the import record's:
// what the import took goes however late it is stamped, and a transcript
// the phone edited stays however early (a clock stepped back after a
// resume).
TEST_F(ImportedLeftovers, GoByTheDigestsTheRecordHoldsNotByTheirTimes) {
  struct Case {
    const char* what;
    const char* transcript_text;
    std::chrono::seconds from_record;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"what the import took, stamped an hour after its record", "hello from the phone", 3600s, true},
      {"what the import took, stamped an hour before its record", "hello from the phone", -3600s, true},
      {"an edited transcript, stamped an hour before the record", "edited on the phone", -3600s, false},
      {"an edited transcript, stamped an hour after the record", "edited on the phone", 3600s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    fs::remove_all(sessions());
    fs::create_directories(sessions());
    import(plan());
    // The audio had gone when the import stopped: no pass imports this.
    stage_again(plan(c.transcript_text), {"manifest.json", "transcript.json"});
    const auto record_time = fs::last_write_time(imported_marker_path(root(), PHONE, IMPORTED_SESSION));
    const fs::path folder = staged_sessions_dir(root(), PHONE) / IMPORTED_SESSION;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), record_time + c.from_record);
    }

    next_run();
    EXPECT_EQ(!staged(IMPORTED_SESSION), c.removed);
    if (!c.removed) {
      EXPECT_EQ(staged_text("transcript.json"), *plan(c.transcript_text).transcript);
      EXPECT_EQ(staged_text("manifest.json"), file_of(plan(), "manifest.json"));
    }
    EXPECT_EQ(library_file(IMPORTED_SESSION, "transcript.json"), *plan().transcript) << "the library kept its import";
  }
}

// The phone's own id was taken by another device's folder: the import
// filed the session under a minted id and wrote its record there.
TEST_F(ImportedLeftovers, OfASessionFiledUnderAMintedIdGoToo) {
  library_session(std::string(IMPORTED_SESSION), OTHER_PHONE);
  const std::string library_id = import(plan());
  ASSERT_EQ(library_id, "tavik-900000000000");
  ASSERT_TRUE(read_imported_marker(root(), PHONE, library_id));
  ASSERT_FALSE(read_imported_marker(root(), PHONE, IMPORTED_SESSION));
  stage_again(plan(), {"manifest.json", "transcript.json", "live_transcript.jsonl"});

  next_run();
  EXPECT_FALSE(staged(IMPORTED_SESSION)) << "the staged files of a session imported under a minted id stayed";
  EXPECT_TRUE(logged("sync: removed the staged files of tavik-17000 from phone-7f3a, imported already"));
  EXPECT_EQ(session_folders(), (std::vector<std::string>{std::string(IMPORTED_SESSION), library_id}));
}

// A phone sends its session again without a hello; it is found to bring
// nothing new and dropped; then a repeat of its transcript's request lands
// a moment later (its answer was lost). The next run's first pass takes it.
TEST_F(ImportedLeftovers, ATranscriptStoredAgainAfterItsUploadWasDroppedGoesAtTheNextRun) {
  {
    SyncImportWorker worker(quiet_import_services());
    upload_all(plan());
    ASSERT_TRUE(worker.start(PHONE));
    worker.wait_idle();
    ASSERT_EQ(session_folders(), std::vector<std::string>{std::string(IMPORTED_SESSION)});
    const TextMap record = *read_imported_marker(root(), PHONE, IMPORTED_SESSION);

    upload_all(plan());
    (void)worker.start(PHONE);
    worker.wait_idle();
    ASSERT_TRUE(logged("sync: tavik-17000 from phone-7f3a is already in the library as tavik-17000; not imported again"));
    ASSERT_FALSE(staged(IMPORTED_SESSION));

    ASSERT_TRUE(upload("transcript.json", *plan().transcript));
    (void)worker.start(PHONE);
    worker.wait_idle();
    ASSERT_TRUE(staged(IMPORTED_SESSION)) << "alone, it is not a session to import";
    EXPECT_EQ(*read_imported_marker(root(), PHONE, IMPORTED_SESSION), record);
  }
  next_run();
  EXPECT_FALSE(staged(IMPORTED_SESSION)) << "a staged transcript the import record holds stayed";
  EXPECT_EQ(library_file(IMPORTED_SESSION, "transcript.json"), *plan().transcript);
}

// The store of a file the phone sends while a pass judges its upload again
// (as it reads the last of the staged files): the pass reads with no lock
// held, so the store lands at once, and the pass, finding under its hold
// that the folder changed since it looked, judges the upload again: the
// speakers the phone sent are imported, never removed unjudged.
TEST_F(ImportedLeftovers, AFileStoredWhileAPassJudgesAnUploadAgainIsJudgedToo) {
  import(plan());
  const PhoneSessionPlan again = plan();
  stage(again);
  const std::string speakers = R"({"speakers":[{"id":0,"name":"Ana"}]})";
  const fs::path last_read = *session_file_path(root(), PHONE, IMPORTED_SESSION, "live_transcript.jsonl");

  std::mutex mutex;
  std::condition_variable changed;
  bool stored = false;
  bool stored_while_the_pass_read = false;
  std::optional<InboxResult> store_result;
  std::thread store;
  std::atomic<bool> turned_away = false;
  {
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          const bool reads = op == syncsafe::FileOp::Open || op == syncsafe::FileOp::Read;
          return reads && path == last_read && !turned_away.exchange(true) ? EAGAIN : 0;
        },
        [&](std::uint64_t) {
          if (store.joinable()) return;
          store = std::thread([&] {
            InboxResult result = upload("speakers.json", speakers);
            std::lock_guard lock(mutex);
            store_result = result;
            stored = true;
            changed.notify_all();
          });
          std::unique_lock lock(mutex);
          stored_while_the_pass_read = changed.wait_for(lock, STORE_WAIT, [&] { return stored; });
        });
    next_run();
  }
  ASSERT_TRUE(store.joinable()) << "the pass read no staged live captions";
  store.join();
  ASSERT_TRUE(store_result && *store_result) << "the phone's store failed";
  EXPECT_TRUE(stored_while_the_pass_read) << "the phone's store waited for the pass to read the upload";
  EXPECT_FALSE(logged("sync: tavik-17000 from phone-7f3a is already in the library as tavik-17000; not imported again"));
  EXPECT_TRUE(logged("sync: imported tavik-17000 from phone-7f3a as tavik-17000"));
  EXPECT_NE(library_file(IMPORTED_SESSION, "speakers.json").find("Ana"), std::string::npos)
      << "the speakers stored with 200 were not taken";
}

// The phone stores its live captions again, the same bytes (a request it
// retried), while each judgement of its upload reads them: under the hold
// the folder is never what was read, so the pass judges it again, three
// times in all, then leaves it for the next pass and says so; that pass,
// with no store coming, drops it as imported already. Nothing goes
// unjudged, and no pass judges for ever.
TEST_F(ImportedLeftovers, AnUploadStoredAgainThroughEveryJudgementIsLeftToTheNextPass) {
  import(plan());
  SyncImportWorker worker(quiet_import_services());
  // The run's first pass, with its sweep of folders the record holds whole:
  // the passes below judge uploads alone.
  worker.run_pass({});
  stage(plan());
  const std::string captions = file_of(plan(), "live_transcript.jsonl");
  const fs::path captions_path = *session_file_path(root(), PHONE, IMPORTED_SESSION, "live_transcript.jsonl");
  const fs::path record_path = imported_marker_path(root(), PHONE, IMPORTED_SESSION);
  std::atomic<bool> armed = false;
  std::atomic<int> stores = 0;
  std::vector<InboxResult> results;
  {
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          const bool reads = op == syncsafe::FileOp::Open || op == syncsafe::FileOp::Read;
          // Each judgement begins with the record; its read of the captions
          // is turned away once, and the phone stores them meanwhile.
          if (reads && path == record_path && stores.load() < 3) armed = true;
          return reads && path == captions_path && armed.exchange(false) ? EAGAIN : 0;
        },
        [&](std::uint64_t) {
          ++stores;
          std::thread store([&] { results.push_back(upload("live_transcript.jsonl", captions)); });
          store.join();
        });
    worker.run_pass({});
  }
  EXPECT_EQ(stores.load(), 3);
  for (const InboxResult& result : results) EXPECT_TRUE(result) << "the phone's store failed";
  EXPECT_TRUE(logged("sync: tavik-17000 from phone-7f3a changed each time it was judged again; it waits for the next "
                     "pass"));
  EXPECT_FALSE(logged("sync: tavik-17000 from phone-7f3a is already in the library as tavik-17000; not imported again"));
  ASSERT_TRUE(staged(IMPORTED_SESSION)) << "a folder that changed under every judgement went";
  EXPECT_EQ(staged_text("live_transcript.jsonl"), captions);

  worker.run_pass({});
  EXPECT_TRUE(logged("sync: tavik-17000 from phone-7f3a is already in the library as tavik-17000; not imported again"));
  EXPECT_FALSE(staged(IMPORTED_SESSION));
}

// While a pass reads the last of the staged files, the phone's transcript
// is stored again, edited to the same size, and dated as the one it
// replaced: the pass had already read the old one, and only its inode (and
// the time of the change) tells them apart under the hold. The upload is
// judged again and the edit imported, never dropped as the old one.
TEST_F(ImportedLeftovers, ATranscriptReplacedBySameSizeAndTimeWhileAPassReadsIsJudgedAgain) {
  import(plan());
  stage(plan());
  const std::string edited = *plan("HELLO FROM THE PHONE").transcript;
  ASSERT_EQ(edited.size(), plan().transcript->size());
  const fs::path transcript = *session_file_path(root(), PHONE, IMPORTED_SESSION, "transcript.json");
  const fs::path captions = *session_file_path(root(), PHONE, IMPORTED_SESSION, "live_transcript.jsonl");
  const auto dated = fs::last_write_time(transcript);
  std::atomic<bool> turned_away = false;
  std::optional<InboxResult> stored;
  {
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          const bool reads = op == syncsafe::FileOp::Open || op == syncsafe::FileOp::Read;
          return reads && path == captions && !turned_away.exchange(true) ? EAGAIN : 0;
        },
        [&](std::uint64_t) {
          if (stored) return;
          std::thread store([&] { stored = upload("transcript.json", edited); });
          store.join();
          fs::last_write_time(transcript, dated);
        });
    next_run();
  }
  ASSERT_TRUE(stored && *stored) << "the phone's store failed";
  EXPECT_FALSE(logged("sync: tavik-17000 from phone-7f3a is already in the library as tavik-17000; not imported again"));
  EXPECT_NE(library_file(IMPORTED_SESSION, "transcript.json").find("HELLO FROM THE PHONE"), std::string::npos)
      << "the edited transcript was not taken";
}

// The sweep of a folder the record holds whole (an import killed before it
// removed what it had staged), while the phone stores an edited transcript
// into it: the sweep reads with no lock held, so the store lands at once,
// and under its hold the sweep finds the folder changed since it looked
// and leaves it whole for the import to judge.
TEST_F(ImportedLeftovers, AFileStoredWhileTheSweepReadsAFolderKeepsTheFolderWhole) {
  import(plan());
  stage_again(plan(), {"manifest.json", "transcript.json"});
  const std::string edited = *plan("edited on the phone").transcript;
  const fs::path read_then = *session_file_path(root(), PHONE, IMPORTED_SESSION, "transcript.json");

  std::mutex mutex;
  std::condition_variable changed;
  bool stored = false;
  bool stored_while_the_sweep_read = false;
  std::optional<InboxResult> store_result;
  std::thread store;
  std::atomic<bool> turned_away = false;
  {
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          const bool reads = op == syncsafe::FileOp::Open || op == syncsafe::FileOp::Read;
          return reads && path == read_then && !turned_away.exchange(true) ? EAGAIN : 0;
        },
        [&](std::uint64_t) {
          if (store.joinable()) return;
          store = std::thread([&] {
            InboxResult result = upload("transcript.json", edited);
            std::lock_guard lock(mutex);
            store_result = result;
            stored = true;
            changed.notify_all();
          });
          std::unique_lock lock(mutex);
          stored_while_the_sweep_read = changed.wait_for(lock, STORE_WAIT, [&] { return stored; });
        });
    next_run();
  }
  ASSERT_TRUE(store.joinable()) << "the sweep read no staged transcript";
  store.join();
  ASSERT_TRUE(store_result && *store_result) << "the phone's store failed";
  EXPECT_TRUE(stored_while_the_sweep_read) << "the phone's store waited for the sweep to read the folder";
  EXPECT_FALSE(logged("sync: removed the staged files of tavik-17000 from phone-7f3a, imported already"));
  EXPECT_EQ(staged_text("transcript.json"), edited);
  EXPECT_EQ(staged_text("manifest.json"), file_of(plan(), "manifest.json")) << "the folder was not left whole";
  EXPECT_EQ(library_file(IMPORTED_SESSION, "transcript.json"), *plan().transcript) << "the library kept its import";
}

// Links planted among the staged files of a session imported already: a
// held file's place taken by a link to its copy outside the inbox, a link
// to a folder outside where the chunks' folder would be, and the staged
// folder itself a link to a copy outside. A pass follows none of them:
// each link stays a link and every file outside keeps its bytes.
TEST_F(ImportedLeftovers, NoLinkAmongTheStagedFilesIsFollowedOrRemoved) {
  enum class Plant { HeldFileAsLink, ChunksFolderAsLink, StagedFolderAsLink };
  struct Case {
    const char* what;
    Plant plant;
  };
  const std::vector<Case> cases = {
      {"a held file's place taken by a link to its copy outside", Plant::HeldFileAsLink},
      {"the chunks' folder a link to a folder outside", Plant::ChunksFolderAsLink},
      {"the staged folder a link to its copy outside", Plant::StagedFolderAsLink},
  };
  const auto outside_files = [this] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(outside())) {
      if (entry.is_regular_file()) files[entry.path().string()] = file_bytes(entry.path());
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    fs::remove_all(sessions());
    fs::remove_all(outside());
    fs::create_directories(sessions());
    fs::create_directories(outside());
    import(plan());
    stage_again(plan(), {"manifest.json", "transcript.json", "live_transcript.jsonl"});
    const fs::path folder = staged_sessions_dir(root(), PHONE) / IMPORTED_SESSION;
    fs::path link;
    switch (c.plant) {
      case Plant::HeldFileAsLink:
        fs::copy_file(folder / "transcript.json", outside() / "transcript.json");
        fs::remove(folder / "transcript.json");
        link = folder / "transcript.json";
        fs::create_symlink(outside() / "transcript.json", link);
        break;
      case Plant::ChunksFolderAsLink:
        fs::create_directories(outside() / "chunks" / "0001");
        fs::copy_file(folder / "manifest.json", outside() / "chunks" / "0001" / "mic.wav");
        link = folder / "chunks";
        fs::create_directory_symlink(outside() / "chunks", link);
        break;
      case Plant::StagedFolderAsLink:
        fs::copy(folder, outside() / "staged copy", fs::copy_options::recursive);
        fs::remove_all(folder);
        link = folder;
        fs::create_directory_symlink(outside() / "staged copy", link);
        break;
    }
    const auto before = outside_files();
    ASSERT_FALSE(before.empty());

    next_run();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link went";
    EXPECT_EQ(outside_files(), before) << "a file outside the inbox was touched";
    EXPECT_EQ(library_file(IMPORTED_SESSION, "transcript.json"), *plan().transcript) << "the library kept its import";
  }
}

}  // namespace
}  // namespace tavik::sync::test
