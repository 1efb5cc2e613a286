// A phone that resumes an upload may store a file of a session while the
// import of that session finishes and clears its staged folder: the store
// lands before the clearing or after it, and either way both succeed.
//
// The interleaving is made exact: the store's first attempt at creating
// its temporary file beside the target is turned away with a passing error,
// and while its retry pauses, the import of the session runs on another
// thread up to its end (or, when it has to wait for the store, up to the
// clearing that waits).

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "phone_import_fixture.h"
#include "tavik/sync/import/import_readiness.h"
#include "tavik/sync/import/phone_session_import.h"
#include "tavik/sync/inbox/session_file_upload.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view RESUMED_SESSION = "tavik-17000";

// How long the paused store gives an import that has written its record
// to clear the staged folder. Only an import that waits for the store
// takes all of it; the clearing itself is a folder removal.
constexpr auto CLEARING_GRACE = 500ms;
// A bound that only a hung import reaches.
constexpr auto IMPORT_BOUND = 60s;

// The import of one session, run on its own thread when the store pauses.
class ImportBesideStore {
 public:
  ImportBesideStore(StagedSessionView view, fs::path sessions, fs::path imported_folder)
      : m_view(std::move(view)), m_sessions(std::move(sessions)), m_imported_folder(std::move(imported_folder)) {}
  ~ImportBesideStore() {
    if (m_thread.joinable()) m_thread.join();
  }

  // From the fault injector, under its lock: notes the import's record.
  void saw(syncsafe::FileOp op, const fs::path& path) {
    if (op != syncsafe::FileOp::Rename || path.parent_path() != m_imported_folder) return;
    std::lock_guard lock(m_mutex);
    m_recorded = true;
    m_changed.notify_all();
  }

  // From the store's pause: starts the import, then waits for its end, or
  // for its record and the grace after it.
  void run_and_wait() {
    m_started = true;
    m_thread = std::thread([this] {
      auto imported = import_phone_session(m_view, m_sessions);
      std::lock_guard lock(m_mutex);
      m_result = std::move(imported);
      m_changed.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, IMPORT_BOUND, [this] { return m_result.has_value() || m_recorded; });
    m_changed.wait_for(lock, CLEARING_GRACE, [this] { return m_result.has_value(); });
  }

  std::expected<std::string, ImportError> result() {
    if (m_thread.joinable()) m_thread.join();
    return m_result.value_or(std::unexpected(ImportError::Missing));
  }
  bool ran() const { return m_started; }

 private:
  StagedSessionView m_view;
  fs::path m_sessions;
  fs::path m_imported_folder;
  std::thread m_thread;
  bool m_started = false;  // the store's thread only
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_recorded = false;
  std::optional<std::expected<std::string, ImportError>> m_result;
};

class StagedUploadDuringImport : public PhoneImportFixture {
 protected:
  // Runs `store` with the import of the session placed inside it, at the
  // first temporary file it makes beside `target`; gives the store's
  // result and the import's.
  std::pair<InboxResult, std::expected<std::string, ImportError>> store_during_import(
      const fs::path& target, const std::function<InboxResult()>& store) {
    ImportBesideStore import(view(RESUMED_SESSION), sessions(), root() / "imported" / device_inbox_folder(PHONE));
    std::atomic<bool> turned_away = false;
    std::atomic<bool> paused = false;
    const std::string temporary_prefix = target.filename().string() + ".tmp.";
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          import.saw(op, path);
          const bool beside_target =
              path.parent_path() == target.parent_path() && path.filename().string().starts_with(temporary_prefix);
          if (op == syncsafe::FileOp::Create && beside_target && !turned_away.exchange(true)) return EAGAIN;
          return 0;
        },
        [&](std::uint64_t) {
          if (!paused.exchange(true)) import.run_and_wait();
        });
    InboxResult stored = store();
    EXPECT_TRUE(import.ran()) << "the store made no temporary file beside " << target;
    return {stored, import.result()};
  }

  InboxResult upload(std::string_view name, std::string body) {
    return upload_session_file(RESUMED_SESSION, name, std::move(body));
  }
};

TEST_F(StagedUploadDuringImport, TheStoreAndTheImportBothSucceed) {
  struct Case {
    const char* what;
    std::string name;     // the file the phone sends
    bool with_companion;  // stored with the digest of its plaintext beside it, whose write is interrupted
    std::string body;
  };
  const PhoneSessionPlan plan = two_chunk_session(std::string(RESUMED_SESSION));
  const std::vector<Case> cases = {
      {"a transcript, kept whole", "transcript.json", false, phone_transcript(1690000000)},
      {"an audio chunk sent again, sealed as it arrives", "chunks/0002/mic.wav", false, plan.chunks[1].bytes},
      {"live captions and the digest of their plaintext", "live_transcript.jsonl", true, "{\"text\":\"hello\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    fs::remove_all(sessions());
    fs::create_directories(sessions());
    stage(plan);
    const std::string interrupted = c.with_companion ? c.name + ".plaintext" : c.name;
    const fs::path target = *session_file_path(root(), PHONE, RESUMED_SESSION, interrupted);

    const auto [stored, imported] = store_during_import(target, [&] {
      // As the upload route stores each kind.
      if (c.with_companion) {
        return store_phone_session_file(view(RESUMED_SESSION), c.name, digest_of(c.body), crypto::as_bytes(c.body));
      }
      return upload(c.name, c.body);
    });

    EXPECT_TRUE(stored) << "the store gave " << inbox_error_name(stored.error());
    ASSERT_TRUE(imported) << "the import gave " << import_error_name(imported.error());
    EXPECT_EQ(*imported, RESUMED_SESSION);
    EXPECT_EQ(library_samples(RESUMED_SESSION, "chunks/0002/mic.wav"), fixtures::tone_samples(2));
    EXPECT_TRUE(read_imported_marker(root(), PHONE, RESUMED_SESSION));
    // The import cleared the staged session: the store came first, so its
    // file went with the folder, and nothing of it is left behind.
    EXPECT_FALSE(staged(RESUMED_SESSION));
  }
}

}  // namespace
}  // namespace tavik::sync::test
