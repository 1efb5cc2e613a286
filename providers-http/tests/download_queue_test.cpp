/*
 * Drives the download queue with scripted jobs in place of real downloads, and checks the file it
 * saves, the rows it lists and the events it emits. A fixture supplies a temporary folder, a queue
 * on it and an event log, and builds the hooks that hand the queue a job and route its events into
 * the log. The tests that run jobs start the queue, enqueue ids, wait for a logged event and then
 * stop it. Jobs run on the queue's worker thread, so the tests line the two threads up with flags
 * and events.
 */
#include "tavik/providers_http/download_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "network_double.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/providers_http_testing/event_log.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_http {
namespace {

using tavik::testing::read_file;

using namespace std::chrono_literals;

// Members are initialised in the order they are declared, so the folder has to come before the
// file path and the queue made from it. The hooks capture the fixture's address, so it must stay
// in place while the queue runs.
struct QueueFixture {
  tavik::testing::TempDir dir;
  std::filesystem::path file = dir / "downloads.m.json";
  std::shared_ptr<DownloadQueue> queue = new_download_queue(file, dir / "models");
  providers_http_testing::EventLog events;

  // Adapts a short job to the queue's full hook: the kind is dropped, and of the signals the job
  // sees only the cancel flag. A test that needs the reconnect flag sets run_job itself.
  DownloadQueueHooks hooks(std::function<std::expected<void, JobFailure>(const std::string&,
                                                                          const std::shared_ptr<std::atomic<bool>>&,
                                                                          const ProgressReporter&)>
                               job) {
    DownloadQueueHooks hooks;
    hooks.run_job = [job](DownloadKind, const std::string& id, const JobSignals& signals,
                          const ProgressReporter& report) { return job(id, signals.cancel, report); };
    hooks.emit = [this](std::string_view event, std::string payload) { events.add(event, std::move(payload)); };
    return hooks;
  }
  void write(std::string_view text) { std::ofstream(file, std::ios::binary) << text; }
};

struct LoadCase {
  // Becomes the test's name suffix, so it has to be unique in the table and made of letters and
  // digits.
  std::string name;
  std::string file;
  std::string rows;  // the list after load
  // Whether load() changes the text on disk. It is separate from the rows: a failed entry can come
  // back as queued in memory while the file keeps its old attempts.
  bool rewritten;
};

class QueueLoad : public ::testing::TestWithParam<LoadCase> {};

// The queue is never started here, so the rows are what load() alone made of the file, with no job
// having moved them on.
TEST_P(QueueLoad, ReadsTheFileAsTheTableSays) {
  const LoadCase& c = GetParam();
  QueueFixture f;
  f.write(c.file);
  f.queue->load();
  EXPECT_EQ(serialize_download_rows(f.queue->snapshot()), c.rows);
  EXPECT_EQ(read_file(f.file) != c.file, c.rewritten) << read_file(f.file);
}

// A file that cannot be read as a queue yields an empty list and is left as it was; "ASR" in
// capitals is enough for that. An unknown id costs only its own row, and the file is then saved
// without it. Three attempts are below five, so that entry is queued again; five stay failed
// unless the failure was marked unreachable. In the last case the row written as an array is read
// by position as kind, id, attempts and error, the extra field is ignored, and missing attempts
// let the entry be queued.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueLoad,
    ::testing::Values(
        LoadCase{"Empty", "[]", "[]", false},
        LoadCase{"UnknownKind", R"([{"kind":"ASR","id":"ggml-tiny.bin"}])", "[]", false},
        LoadCase{"RepeatedField", R"([{"kind":"asr","id":"ggml-tiny.bin","id":"ggml-base.bin"}])", "[]", false},
        LoadCase{"TextAfterTheArray", R"([{"kind":"asr","id":"ggml-tiny.bin"}] x)", "[]", false},
        LoadCase{"NotAnArray", R"({"kind":"asr","id":"ggml-tiny.bin"})", "[]", false},
        LoadCase{"UnknownIdIsDropped", R"([{"kind":"asr","id":"ggml-huge.bin"},{"kind":"asr","id":"ggml-tiny.bin"}])",
                 R"([{"kind":"asr","id":"ggml-tiny.bin","indeterminate":false,"phase":{"state":"queued"}}])", true},
        LoadCase{"AttemptsBelowFiveStartAgain",
                 R"([{"kind":"asr","id":"ggml-tiny.bin","attempts":3,"last_error":"boom"}])",
                 R"([{"kind":"asr","id":"ggml-tiny.bin","indeterminate":false,"phase":{"state":"queued"}}])", false},
        LoadCase{"UnreachableFailedStartsAgain",
                 R"([{"kind":"asr","id":"ggml-tiny.bin","attempts":5,"last_error":"GET x: Could not connect","unreachable":true}])",
                 R"([{"kind":"asr","id":"ggml-tiny.bin","indeterminate":false,"phase":{"state":"queued"}}])", false},
        LoadCase{"AttemptsSevenStaysFailed",
                 R"([["sa-assets","speechanalyzer",7,"no"],{"id":"gemma-4-e4b-it-q4","kind":"llm","extra":1}])",
                 R"([{"kind":"sa-assets","id":"speechanalyzer","indeterminate":true,"phase":{"state":"failed","error":"no"}},)"
                 R"({"kind":"llm","id":"gemma-4-e4b-it-q4","indeterminate":false,"phase":{"state":"queued"}}])",
                 false}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// Ids are compared with their case. A second enqueue of the same id succeeds without adding an
// entry, which the saved file shows by holding one object.
TEST(DownloadQueue, EnqueueRefusesUnknownIdsAndAddsAnIdOnce) {
  QueueFixture f;
  auto refused = f.queue->enqueue(DownloadKind::Asr, "GGML-TINY.BIN");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().config);
  EXPECT_EQ(refused.error().message, "unknown model GGML-TINY.BIN");
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
  // The whole text is compared, so indentation, field order and the null for an entry that has not
  // failed are all part of the file's expected form.
  EXPECT_EQ(read_file(f.file),
            "[\n  {\n    \"kind\": \"asr\",\n    \"id\": \"ggml-tiny.bin\",\n    \"attempts\": 0,\n    \"last_error\": null\n  }\n]");
  EXPECT_TRUE(f.queue->pending("ggml-tiny.bin"));
  EXPECT_FALSE(f.queue->pending("ggml-base.bin"));
}

TEST(DownloadQueue, FailuresRetryUpToFiveAttemptsThenFail) {
  QueueFixture f;
  // Four waits lie between the five attempts; a millisecond each keeps the test short.
  f.queue->set_retry_delay(1ms);
  f.queue->start(f.hooks([](const std::string&, auto&, auto&) { return std::unexpected(JobFailure{"boom"}); }));
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
  f.queue->emit_changed();
  ASSERT_TRUE(
      f.events.wait_for_exact("download:finished", R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"failed"})"));
  f.queue->stop();
  std::vector<std::string> retrying;
  // The same list can be announced more than once, for instance by the emit_changed() call above,
  // so neighbouring duplicates are folded before the sequence is compared.
  for (const std::string& rows : f.events.of("download-queue:changed")) {
    if (rows.find("retrying") != std::string::npos && (retrying.empty() || retrying.back() != rows))
      retrying.push_back(rows);
  }
  std::vector<std::string> expected;
  // The retrying phase names the attempt to come, not the one that failed. The first failure is
  // therefore shown as 2 of 5 and the fourth as 5 of 5; the fifth has no retry left and turns into
  // "failed".
  for (int attempt = 2; attempt <= 5; ++attempt) {
    expected.push_back(R"([{"kind":"asr","id":"ggml-tiny.bin","indeterminate":false,"phase":{"state":"retrying","attempt":)" +
                       std::to_string(attempt) + R"(,"of":5,"error":"boom"}}])");
  }
  EXPECT_EQ(retrying, expected);
  EXPECT_EQ(serialize_download_rows(f.queue->snapshot()),
            R"([{"kind":"asr","id":"ggml-tiny.bin","indeterminate":false,"phase":{"state":"failed","error":"boom"}}])");
  // A failed entry stays in the list but no longer counts as pending.
  EXPECT_FALSE(f.queue->pending("ggml-tiny.bin"));
}

TEST(DownloadQueue, APinMismatchOrAFinalFailureFailsAtOnceAndTheEntriesBehindRun) {
  QueueFixture f;
  // With an hour between attempts no retry can fall within the test, so an entry that is to be
  // retried is still seen as "retrying" at the end, and each job runs once.
  f.queue->set_retry_delay(1h);
  std::vector<std::string> jobs;
  f.queue->start(f.hooks([&](const std::string& id, auto&, auto&) -> std::expected<void, JobFailure> {
    // Filled on the worker without a lock, so the test reads it only after stop().
    jobs.push_back(id);
    if (id == "ggml-tiny.bin") return std::unexpected(JobFailure{"download model: SHA256 Mismatch for x"});
    if (id == "ggml-base.bin") return std::unexpected(JobFailure{"GET x returned 503 Service Unavailable"});
    // The second field makes the failure final. The 503 above does not set it and goes to attempt
    // 2, while this entry fails on its first run.
    if (id == "ggml-medium.bin") return std::unexpected(JobFailure{"GET x: Could not resolve host: x", true});
    return {};
  }));
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-base.bin").has_value());
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-medium.bin").has_value());
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-small.bin").has_value());
  // One at a time, in order: the entries before the last one had ended.
  ASSERT_TRUE(
      f.events.wait_for_exact("download:finished", R"({"id":"ggml-small.bin","kind":"asr","outcome":"installed"})"));
  f.queue->stop();
  EXPECT_EQ(jobs, (std::vector<std::string>{"ggml-tiny.bin", "ggml-base.bin", "ggml-medium.bin", "ggml-small.bin"}));
  const std::string rows = serialize_download_rows(f.queue->snapshot());
  EXPECT_NE(rows.find(R"("id":"ggml-tiny.bin","indeterminate":false,"phase":{"state":"failed")"), std::string::npos) << rows;
  EXPECT_NE(rows.find(R"("id":"ggml-medium.bin","indeterminate":false,"phase":{"state":"failed","error":"GET x: Could not resolve host: x"})"),
            std::string::npos)
      << rows;
  const auto finished = f.events.of("download:finished");
  EXPECT_NE(std::ranges::find(finished, std::string(R"({"id":"ggml-medium.bin","kind":"asr","outcome":"failed"})")),
            finished.end());
  EXPECT_NE(rows.find(R"("id":"ggml-base.bin","indeterminate":false,"phase":{"state":"retrying","attempt":2)"),
            std::string::npos)
      << rows;
}

TEST(DownloadQueue, CancellingTheRunningJobReportsCancelledOrInstalledAsTheJobEnded) {
  // The same cancel is tried against a job that gives up and one that completes despite it. The
  // reported outcome follows what the job returned, not the request to cancel.
  for (const bool finishes_anyway : {false, true}) {
    QueueFixture f;
    std::mutex mutex;
    std::condition_variable started;
    bool running = false;
    f.queue->start(f.hooks([&](const std::string&, const std::shared_ptr<std::atomic<bool>>& cancel,
                               auto&) -> std::expected<void, JobFailure> {
      {
        std::lock_guard lock(mutex);
        running = true;
      }
      started.notify_all();
      while (!cancel->load()) std::this_thread::sleep_for(1ms);
      if (finishes_anyway) return {};
      return std::unexpected(JobFailure{"download cancelled by user"});
    }));
    std::filesystem::create_directories(f.dir / "models");
    // A leftover to watch: it is removed when the job ends as cancelled, and left alone when the
    // job ends as installed.
    std::ofstream(f.dir / "models" / "ggml-tiny.bin.part") << "partial";
    ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
    {
      // Without this wait the cancel could reach an entry that is still queued, which is a
      // different path with no job to end it.
      std::unique_lock lock(mutex);
      started.wait(lock, [&] { return running; });
    }
    ASSERT_TRUE(f.queue->cancel("ggml-tiny.bin").has_value());
    // The row is gone as soon as cancel() returns, even though the job may still be running; the
    // finished event follows later.
    EXPECT_EQ(serialize_download_rows(f.queue->snapshot()), "[]");
    f.queue->emit_changed();
    const std::string outcome = finishes_anyway ? "installed" : "cancelled";
    ASSERT_TRUE(f.events.wait_for_exact("download:finished",
                                        R"({"id":"ggml-tiny.bin","kind":"asr","outcome":")" + outcome + "\"}"));
    f.queue->wait_while_downloading("ggml-tiny.bin");
    f.queue->stop();
    EXPECT_EQ(std::filesystem::exists(f.dir / "models" / "ggml-tiny.bin.part"), finishes_anyway);
  }
}

TEST(DownloadQueue, ProgressIsAnnouncedPerWholePercentOnlyForTheActiveId) {
  QueueFixture f;
  std::vector<std::size_t> counts;
  f.queue->start(
      f.hooks([&](const std::string& id, auto&, const ProgressReporter& report) -> std::expected<void, JobFailure> {
        // Counted on the worker straight after each report, so an announcement has to be emitted
        // before report() returns to be credited to it.
        const auto count = [&] { return f.events.of("download-queue:changed").size(); };
        std::size_t before = count();
        for (const float pct : {0.004f, 0.006f, 0.501f, 0.504f}) {
          report(DownloadPhase::downloading(pct));
          counts.push_back(count() - before);
          before = count();
        }
        (void)id;
        return {};
      }));
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
  ASSERT_TRUE(
      f.events.wait_for_exact("download:finished", R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"installed"})"));
  f.queue->report_progress("ggml-tiny.bin", DownloadPhase::downloading(0.9f));
  f.queue->stop();
  // Percentages are rounded, not cut off: 0.004 is 0 and announces nothing, 0.006 is 1, 0.501 is
  // 50, and 0.504 is 50 again and stays silent. Cutting off would have left 0.006 at 0.
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 1, 0}));
}

// The share and the bytes are passed separately and callers keep them in step with the fixed
// total: 20,000 of 100,000 goes with 0.2.
DownloadPhase received(float pct, std::uint64_t bytes, bool waiting = false) {
  DownloadPhase phase = DownloadPhase::downloading(pct);
  phase.received_bytes = bytes;
  phase.total_bytes = 100'000;
  phase.waiting_for_network = waiting;
  return phase;
}

struct IntervalCase {
  std::chrono::milliseconds interval;
  // Announcements after each report of bytes within one whole percent, the
  // same bytes again, then the same bytes waiting for the network.
  std::vector<std::size_t> counts;
};

// Bytes that arrive within one whole percent are announced once the
// interval has passed since the last announcement, so a slow download is
// seen to move; the wait for the network is announced at once.
TEST(DownloadQueue, BytesWithinAWholePercentAreAnnouncedOncePerIntervalAndAWaitAtOnce) {
  // The shares 0.001 to 0.003 all round to 0 percent, so only the interval can let them through.
  // At 0 ms each new byte count is announced, but 300 a second time is not, as nothing changed. At
  // one hour even the first report is held back, and only the change to waiting gets out.
  for (const IntervalCase& c : {IntervalCase{0ms, {1, 1, 1, 0, 1}}, IntervalCase{1h, {0, 0, 0, 0, 1}}}) {
    QueueFixture f;
    f.queue->set_progress_interval(c.interval);
    std::vector<std::size_t> counts;
    f.queue->start(f.hooks([&](const std::string&, auto&, const ProgressReporter& report) -> std::expected<void, JobFailure> {
      const auto count = [&] { return f.events.of("download-queue:changed").size(); };
      std::size_t before = count();
      for (const DownloadPhase& phase : {received(0.001f, 100), received(0.002f, 200), received(0.003f, 300),
                                         received(0.003f, 300), received(0.003f, 300, true)}) {
        report(phase);
        counts.push_back(count() - before);
        before = count();
      }
      return {};
    }));
    ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
    ASSERT_TRUE(
        f.events.wait_for_exact("download:finished", R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"installed"})"));
    f.queue->stop();
    EXPECT_EQ(counts, c.counts) << c.interval.count() << " ms";
  }
}

// The connection a waiting transfer holds may have died with the network:
// its return tells the job to reconnect; a transfer that is not waiting is
// left alone.
TEST(DownloadQueue, TheNetworksReturnBreaksOffOnlyATransferThatWaitsForIt) {
  QueueFixture f;
  NetworkDouble network;
  std::mutex mutex;
  std::optional<JobSignals> seen;
  // Holds the job in its receiving state until the test has checked that the network's return
  // leaves it alone.
  std::atomic<int> step{0};
  // The empty job is never called, since run_job is replaced next; only the event routing of these
  // hooks is kept.
  DownloadQueueHooks hooks = f.hooks({});
  hooks.run_job = [&](DownloadKind, const std::string&, const JobSignals& signals,
                      const ProgressReporter& report) -> std::expected<void, JobFailure> {
    {
      std::lock_guard lock(mutex);
      // The copy points at the same flags, so the test can read them while the job goes on using
      // its own.
      seen = signals;
    }
    report(received(0.2f, 20'000));
    while (step.load() < 1) std::this_thread::sleep_for(1ms);
    report(received(0.2f, 20'000, true));
    // Bounded to 60,000 sleeps of at least 1 ms, so a signal that never comes ends the job after a
    // minute or more and does not hang the test.
    for (int waited = 0; !signals.reconnect->load() && waited < 60'000; ++waited) std::this_thread::sleep_for(1ms);
    return {};
  };
  hooks.watch_network = network.watch();
  f.queue->start(std::move(hooks));
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
  // Makes sure the queue has taken in the receiving report before the network returns; otherwise
  // the check below could pass with no transfer under way.
  ASSERT_TRUE(f.events.wait_for("download-queue:changed", R"("received_bytes":20000,"total_bytes":100000,"waiting_for_network":false)"));
  network.comes_back();
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(seen.has_value());
    EXPECT_FALSE(seen->reconnect->load()) << "a transfer that receives is left alone";
  }
  step = 1;
  ASSERT_TRUE(f.events.wait_for("download-queue:changed", R"("waiting_for_network":true)"));
  // The flag is read right after this call without waiting, so it has to be set by the time the
  // call returns.
  network.comes_back();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(seen->reconnect->load());
    // Reconnecting must not look like a cancel, or the job would end for good.
    EXPECT_FALSE(seen->cancel->load());
  }
  ASSERT_TRUE(
      f.events.wait_for_exact("download:finished", R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"installed"})"));
  f.queue->stop();
}

TEST(DownloadQueue, CancellingAQueuedEntryClearsItsLeftoversAndAnUnknownIdSendsNoNotice) {
  QueueFixture f;
  // Keeps the first job on the worker, so that the second entry stays queued until it is
  // cancelled.
  std::atomic<bool> release{false};
  f.queue->start(f.hooks([&](const std::string&, auto&, auto&) -> std::expected<void, JobFailure> {
    while (!release.load()) std::this_thread::sleep_for(1ms);
    return {};
  }));
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
  const auto staging = f.dir / "models" / "nemotron" / (std::string(NEMOTRON_MODEL_ID) + ".staging");
  std::filesystem::create_directories(staging);
  std::ofstream(staging / "tokens.txt") << "a";
  // The first job must be the active one before the second entry is added.
  ASSERT_TRUE(f.events.wait_for("download-queue:changed",
                                R"("id":"ggml-tiny.bin","indeterminate":false,"phase":{"state":"downloading")"));
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, NEMOTRON_MODEL_ID).has_value());
  ASSERT_TRUE(f.queue->cancel(NEMOTRON_MODEL_ID).has_value());
  // This id was never enqueued. The call still succeeds, and the exact event list at the end shows
  // that it produced no notice.
  ASSERT_TRUE(f.queue->cancel("ggml-base.bin").has_value());
  f.queue->emit_changed();
  // No job ran for this entry, so the cancel itself has to clear the staging folder, and has done
  // so by the time it returned.
  EXPECT_FALSE(std::filesystem::exists(staging));
  release = true;
  ASSERT_TRUE(
      f.events.wait_for_exact("download:finished", R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"installed"})"));
  f.queue->stop();
  // The cancelled entry comes first although it was queued second, because the first job was still
  // held when the cancel was made.
  EXPECT_EQ(f.events.of("download:finished"),
            (std::vector<std::string>{
                R"({"id":"nemotron-speech-streaming-en-0.6b-560ms-int8","kind":"asr","outcome":"cancelled"})",
                R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"installed"})"}));
}

// Two threads save the queue file at once: the enqueue's write, held back
// here until the worker has failed the job and saved (or for two seconds,
// as the worker waits for it), must not land over the newer list.
TEST(DownloadQueue, TheQueueFileHoldsTheLastChangeWhicheverThreadSavedIt) {
  QueueFixture f;
  const auto test_thread = std::this_thread::get_id();
  std::atomic<bool> held{false};
  const syncsafe::ScopedFileFaults faults(
      [&](syncsafe::FileOp op, const std::filesystem::path&) {
        // The checks run left to right, so held is set only by a rename on the test's thread, and
        // only the first of these is delayed. The worker's own saves pass straight through.
        if (op != syncsafe::FileOp::Rename || std::this_thread::get_id() != test_thread || held.exchange(true)) return 0;
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (f.events.of("download:finished").empty() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(5ms);
        }
        return 0;
      },
      [](std::uint64_t) {});
  f.queue->start(f.hooks([](const std::string&, auto&, auto&) -> std::expected<void, JobFailure> {
    // The failure is final and unreachable. One run is enough for it to be saved with five
    // attempts, which tells the newer list from the enqueue's, where attempts are still 0.
    return std::unexpected(JobFailure{"GET x: Could not resolve host: x", true, true});
  }));
  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Asr, "ggml-tiny.bin").has_value());
  ASSERT_TRUE(f.events.wait_for_exact("download:finished", R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"failed"})"));
  f.queue->stop();
  // Shows that a rename really was held; without it the test could pass with no overlap between
  // the two saves.
  EXPECT_TRUE(held.load());
  const std::string written = read_file(f.file);
  EXPECT_NE(written.find("\"attempts\": 5"), std::string::npos) << written;
  EXPECT_NE(written.find("\"unreachable\": true"), std::string::npos) << written;
}

// The built-in model is queued by the name the page knows it by, and
// staged and cleared under its row's id, the id of its file layout: here a
// build whose layout is the four release shards. Starting the queue takes
// an install of that layout out of the folder every build once shared.
TEST(DownloadQueue, TheBuiltInModelIsStagedAndClearedUnderItsLayoutsId) {
  QueueFixture f;
  const ModelCatalogue shards = model_catalogue_for("https://mirror.example/releases/");
  // If the two ids were equal, the old folder and the new one would be the same and the move could
  // not be observed.
  ASSERT_NE(shards.llm.id, BUILTIN_LLM_ID);
  // Has to come before start(), which moves the old install by the layout of the catalogue in use.
  f.queue->use_catalogue(shards);
  const auto llm = f.dir / "models" / "llm";
  std::filesystem::create_directories(llm / BUILTIN_LLM_ID);
  for (const auto& file : shards.llm.files) {
    std::ofstream(llm / BUILTIN_LLM_ID / file.file_name).close();
    // Only the length is made right, with no real content; that is enough for
    // model_files_missing() to count the files as present below.
    std::filesystem::resize_file(llm / BUILTIN_LLM_ID / file.file_name, file.size_bytes);
  }
  const auto staging = llm / (shards.llm.id + ".staging");
  std::filesystem::create_directories(staging);
  std::ofstream(staging / "gemma-4-e4b-it-q4-00001-of-00004.gguf.part") << "partial";

  f.queue->start(f.hooks([](const std::string&, auto&, auto&) -> std::expected<void, JobFailure> {
    return std::unexpected(JobFailure{"the test's host is gone", true});
  }));
  // Checked directly after start(), so the move has to be complete when it returns, not left to
  // the worker.
  EXPECT_FALSE(std::filesystem::exists(llm / BUILTIN_LLM_ID));
  EXPECT_FALSE(model_files_missing(shards.llm, llm).value());

  ASSERT_TRUE(f.queue->enqueue(DownloadKind::Llm, BUILTIN_LLM_ID).has_value());
  ASSERT_TRUE(f.events.wait_for_exact("download:finished", R"({"id":"gemma-4-e4b-it-q4","kind":"llm","outcome":"failed"})"));
  EXPECT_FALSE(f.queue->enqueue(DownloadKind::Llm, shards.llm.id).has_value()) << "the layout's id is no queue name";
  // The entry has already failed, but it is still in the list, so it can be cancelled by its queue
  // name and its staging folder, named after the layout's id, is cleared.
  ASSERT_TRUE(f.queue->cancel(BUILTIN_LLM_ID).has_value());
  f.queue->stop();
  EXPECT_FALSE(std::filesystem::exists(staging));
}

}  // namespace
}  // namespace tavik::providers_http
