// A model download whose host cannot be reached, through the queue with the
// real install and a loopback TLS host behind a gate: failed at once, then
// tried again when the network comes back or at the next start; and a
// transfer that broke off keeps its minute-apart attempts while the host is
// gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "loopback_gate.h"
#include "network_double.h"
#include "tavik/providers_http/download_job.h"
#include "tavik/providers_http/download_queue.h"
#include "tavik/providers_http/model_install.h"
#include "tavik/providers_http_testing/event_log.h"
#include "tavik/providers_http_testing/model_host.h"
#include "tavik/providers_local_testing/tiny_speech_models.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_http {
namespace {

using namespace std::chrono_literals;
using providers_http_testing::read_bytes;
using providers_local_testing::tiny_speech_models;
using tavik::testing::read_file;

constexpr std::string_view MODEL = "ggml-tiny.bin";
const std::string INSTALLED = R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"installed"})";
const std::string FAILED = R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"failed"})";

// The Whisper model "tiny" on a loopback TLS host that the queue reaches
// through the gate, installed by the real install job.
struct GatedDownload {
  providers_http_testing::ModelHost host;
  tavik::testing::LoopbackGate gate{host.peer().port()};
  tavik::testing::TempDir profile;
  std::filesystem::path models = profile / "models";
  std::filesystem::path file = profile / "downloads.m.json";
  ModelCatalogue catalogue;
  providers_http_testing::EventLog events;
  NetworkDouble network;
  DownloadTransport transport = host.transport();

  GatedDownload() {
    host.serve_whisper("tiny", tiny_speech_models() / "ggml-tiny.bin");
    catalogue = host.catalogue();
    catalogue.whisper_base = gate.origin() + "/whisper/resolve/main";
  }

  std::shared_ptr<DownloadQueue> start_queue(std::chrono::milliseconds retry_delay) {
    auto queue = new_download_queue(file, models);
    queue->use_catalogue(catalogue);
    queue->set_retry_delay(retry_delay);
    DownloadQueueHooks hooks;
    // As the application's job: its reports become the row's phase.
    hooks.run_job = [this](DownloadKind, const std::string& id, const JobSignals& signals,
                           const ProgressReporter& report) -> std::expected<void, JobFailure> {
      auto installed = install_whisper_model(catalogue, *whisper_size_of(id), models,
                                             job_download_options(signals, report), transport);
      if (installed) return {};
      const DownloadError& error = installed.error();
      return std::unexpected(JobFailure{error.to_string(), !error.worth_retrying_later(), error.unreachable});
    };
    hooks.emit = [this](std::string_view event, std::string payload) { events.add(event, std::move(payload)); };
    hooks.watch_network = network.watch();
    queue->start(std::move(hooks));
    return queue;
  }

  bool installed() const {
    return std::filesystem::exists(models / MODEL) &&
           read_bytes(models / MODEL) == read_bytes(tiny_speech_models() / "ggml-tiny.bin");
  }
};

TEST(DownloadRetry, AHostThatCannotBeReachedFailsAtOnceAndIsTriedAgainWhenTheNetworkComesBack) {
  GatedDownload t;
  auto queue = t.start_queue(1h);
  ASSERT_TRUE(queue->enqueue(DownloadKind::Asr, MODEL).has_value());
  ASSERT_TRUE(t.events.wait_for_exact("download:finished", FAILED));
  // The TLS handshake never got through: no request reached the host.
  EXPECT_GE(t.gate.refused(), 1);
  EXPECT_EQ(t.host.peer().request_count(), 0u);
  const std::string rows = serialize_download_rows(queue->snapshot());
  EXPECT_NE(rows.find(R"("phase":{"state":"failed","error":"GET )" + t.gate.origin()), std::string::npos) << rows;
  EXPECT_NE(read_file(t.file).find("\"unreachable\": true"), std::string::npos) << read_file(t.file);
  EXPECT_FALSE(queue->pending(MODEL));

  t.gate.open();
  t.network.comes_back();
  ASSERT_TRUE(t.events.wait_for_exact("download:finished", INSTALLED));
  queue->stop();
  EXPECT_TRUE(t.installed());
  EXPECT_EQ(serialize_download_rows(queue->snapshot()), "[]");
  EXPECT_EQ(read_file(t.file), "[]");
}

TEST(DownloadRetry, AHostThatCouldNotBeReachedIsTriedAgainAtTheNextStart) {
  GatedDownload t;
  {
    auto queue = t.start_queue(1h);
    ASSERT_TRUE(queue->enqueue(DownloadKind::Asr, MODEL).has_value());
    ASSERT_TRUE(t.events.wait_for_exact("download:finished", FAILED));
    queue->stop();
  }
  t.gate.open();
  auto next_run = t.start_queue(1h);
  ASSERT_TRUE(t.events.wait_for_exact("download:finished", INSTALLED));
  next_run->stop();
  EXPECT_TRUE(t.installed());
}

// The host answered, the transfer broke off, and the host was gone when the
// call tried again: the entry waits for its next attempt a minute later as
// the retry rhythm says, and the network's return brings that forward.
TEST(DownloadRetry, ATransferThatBrokeOffKeepsItsRetryRhythmWhileTheHostIsGone) {
  GatedDownload t;
  tavik::testing::PeerReply cut;
  cut.body = read_bytes(tiny_speech_models() / "ggml-tiny.bin");
  cut.cut_after = 1000;
  t.host.peer().queue("/whisper/resolve/main/ggml-tiny.bin", cut);
  t.gate.open_for(1);
  auto queue = t.start_queue(1h);
  ASSERT_TRUE(queue->enqueue(DownloadKind::Asr, MODEL).has_value());
  ASSERT_TRUE(t.events.wait_for("download-queue:changed", R"("phase":{"state":"retrying","attempt":2,"of":5)"));
  EXPECT_EQ(t.host.peer().request_count(), 1u);
  EXPECT_GE(t.gate.refused(), 1) << "the later tries of the call found the host gone";
  EXPECT_TRUE(queue->pending(MODEL));
  EXPECT_TRUE(t.events.of("download:finished").empty());

  t.gate.open();
  t.network.comes_back();
  ASSERT_TRUE(t.events.wait_for_exact("download:finished", INSTALLED));
  queue->stop();
  EXPECT_TRUE(t.installed());
}

// The transfer breaks off, its resume brings bytes that do not match the
// pin, and the file comes again from its first byte: the row says so from
// the moment it starts over, with the bytes it fell from, until the bytes
// in place are back there; the page is not left to read the fall of the
// progress as a fault.
TEST(DownloadRetry, AResumedFileThatFailsItsPinIsSaidToBeFetchedAgainUntilItsBytesAreBack) {
  GatedDownload t;
  t.gate.open();
  const std::string whole = read_bytes(tiny_speech_models() / "ggml-tiny.bin");
  const std::size_t heard = whole.size() / 3;
  const std::string target = "/whisper/resolve/main/ggml-tiny.bin";
  tavik::testing::PeerReply cut;
  cut.body = whole;
  cut.cut_after = heard;
  t.host.peer().queue(target, cut);
  std::string wrong_rest = whole.substr(heard);
  wrong_rest[wrong_rest.size() / 2] ^= 0x5a;
  tavik::testing::PeerReply rest;
  rest.status = 206;
  rest.body = wrong_rest;
  t.host.peer().queue(target, rest);
  tavik::testing::PeerReply again;
  again.body = whole;
  t.host.peer().queue(target, again);

  auto queue = t.start_queue(1h);
  ASSERT_TRUE(queue->enqueue(DownloadKind::Asr, MODEL).has_value());
  ASSERT_TRUE(t.events.wait_for_exact("download:finished", INSTALLED));
  queue->stop();
  EXPECT_TRUE(t.installed());
  const auto requests = t.host.peer().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(heard) + "-");
  EXPECT_EQ(requests[2].header("range"), std::nullopt) << "fetched again from its first byte";

  // What the page was told: the rows that carried the word, and the last row downloading.
  std::vector<std::string> fetching_again;
  std::string last_downloading;
  for (const std::string& rows : t.events.of("download-queue:changed")) {
    if (rows.find(R"("state":"downloading")") == std::string::npos) continue;
    last_downloading = rows;
    if (rows.find(R"("fetching_again":true)") != std::string::npos) fetching_again.push_back(rows);
  }
  ASSERT_FALSE(fetching_again.empty()) << "no row said the file is fetched again";
  // Said at once when it started over, with the bytes it had before the fall.
  const std::string resumed_whole = R"("received_bytes":)" + std::to_string(whole.size()) + ",";
  EXPECT_NE(fetching_again.front().find(resumed_whole), std::string::npos) << fetching_again.front();
  EXPECT_NE(last_downloading.find(R"("fetching_again":false)"), std::string::npos)
      << "once its bytes were back the word went: " << last_downloading;
}

struct SilenceCase {
  std::string name;
  // The longest the transfer may receive nothing.
  std::chrono::milliseconds stall_limit;
  // Whether the test says the network came back once the row waits for it.
  bool network_comes_back;
};

class ASilentHost : public ::testing::TestWithParam<SilenceCase> {};

// The host falls silent mid-body with the connection open (its reset lost
// with the network): the row says the download waits for the network, and
// the transfer resumes from the bytes it has, at once when the network
// comes back, else after the stall limit. The file in place is the pinned
// one.
TEST_P(ASilentHost, LeavesTheRowWaitingForTheNetworkUntilTheTransferResumesFromItsBytes) {
  const SilenceCase& c = GetParam();
  GatedDownload t;
  t.gate.open();
  t.transport.read_timeout = c.stall_limit;
  const std::string whole = read_bytes(tiny_speech_models() / "ggml-tiny.bin");
  const std::size_t heard = whole.size() / 3;
  tavik::testing::PeerReply silent;
  silent.body = whole;
  silent.silent_after = heard;
  t.host.peer().queue("/whisper/resolve/main/ggml-tiny.bin", silent);
  tavik::testing::PeerReply rest;
  rest.status = 206;
  rest.body = whole.substr(heard);
  t.host.peer().queue("/whisper/resolve/main/ggml-tiny.bin", rest);

  auto queue = t.start_queue(1h);
  ASSERT_TRUE(queue->enqueue(DownloadKind::Asr, MODEL).has_value());
  ASSERT_TRUE(t.events.wait_for("download-queue:changed",
                                R"("received_bytes":)" + std::to_string(heard) + R"(,"total_bytes":)" +
                                    std::to_string(whole.size()) + R"(,"waiting_for_network":true)"));
  if (c.network_comes_back) t.network.comes_back();
  ASSERT_TRUE(t.events.wait_for_exact("download:finished", INSTALLED));
  queue->stop();
  EXPECT_EQ(providers_http_testing::sha256_hex(read_bytes(t.models / MODEL)), providers_http_testing::sha256_hex(whole));
  const auto requests = t.host.peer().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(heard) + "-");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ASilentHost,
    ::testing::Values(SilenceCase{"ResumesWhenTheNetworkComesBack", std::chrono::minutes(10), true},
                      SilenceCase{"ResumesAfterTheStallLimitWithoutWordOfTheNetwork", std::chrono::seconds(7), false}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return info.param.name; });

// What the network's return does to each entry: only those whose host could
// not be reached run again; a failed one starts its attempts afresh.
TEST(DownloadRetry, TheNetworksReturnWakesOnlyTheEntriesWhoseHostWasUnreachable) {
  tavik::testing::TempDir dir;
  auto queue = new_download_queue(dir / "downloads.m.json", dir / "models");
  queue->set_retry_delay(1h);
  NetworkDouble network;
  providers_http_testing::EventLog events;
  std::mutex mutex;
  std::vector<std::string> jobs;
  DownloadQueueHooks hooks;
  hooks.run_job = [&](DownloadKind, const std::string& id, auto&, auto&) -> std::expected<void, JobFailure> {
    std::size_t runs = 0;
    {
      std::lock_guard lock(mutex);
      jobs.push_back(id);
      runs = static_cast<std::size_t>(std::ranges::count(jobs, id));
    }
    if (runs > 1) return {};
    if (id == "ggml-tiny.bin") return std::unexpected(JobFailure{"GET x: Could not resolve host: x", true, true});
    if (id == "ggml-base.bin") return std::unexpected(JobFailure{"GET x returned 404", true, false});
    return std::unexpected(JobFailure{"download model: sha256 mismatch for x", true, false});
  };
  hooks.emit = [&](std::string_view event, std::string payload) { events.add(event, std::move(payload)); };
  hooks.watch_network = network.watch();
  queue->start(std::move(hooks));
  for (const char* id : {"ggml-tiny.bin", "ggml-base.bin", "ggml-small.bin"}) {
    ASSERT_TRUE(queue->enqueue(DownloadKind::Asr, id).has_value());
  }
  ASSERT_TRUE(events.wait_for_exact("download:finished", R"({"id":"ggml-small.bin","kind":"asr","outcome":"failed"})"));
  network.comes_back();
  ASSERT_TRUE(events.wait_for_exact("download:finished", R"({"id":"ggml-tiny.bin","kind":"asr","outcome":"installed"})"));
  queue->stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(jobs, (std::vector<std::string>{"ggml-tiny.bin", "ggml-base.bin", "ggml-small.bin", "ggml-tiny.bin"}));
  const std::string rows = serialize_download_rows(queue->snapshot());
  EXPECT_EQ(rows.find("ggml-tiny.bin"), std::string::npos) << rows;
  EXPECT_NE(rows.find(R"("id":"ggml-base.bin","indeterminate":false,"phase":{"state":"failed")"), std::string::npos)
      << rows;
}

}  // namespace
}  // namespace tavik::providers_http
