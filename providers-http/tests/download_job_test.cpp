// What a job's download reports become: "downloading" phases with the share
// of the whole model, its bytes, the wait for the network and a file
// fetched again.

#include "tavik/providers_http/download_job.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavik::providers_http {
namespace {

using namespace std::chrono_literals;

struct Reports {
  std::vector<DownloadPhase> phases;
  DownloadOptions options = job_download_options(JobSignals::fresh(),
                                                 [this](const DownloadPhase& phase) { phases.push_back(phase); });
};

TEST(DownloadJob, BytesBecomeTheShareOfTheWholeModelWithTheirCount) {
  Reports r;
  r.options.progress(250, 1000);
  r.options.progress(5000, 1000);
  r.options.progress(40, std::nullopt);
  ASSERT_EQ(r.phases.size(), 3u);
  EXPECT_EQ(r.phases[0].state, DownloadPhase::State::Downloading);
  EXPECT_FLOAT_EQ(r.phases[0].pct, 0.25f);
  EXPECT_EQ(r.phases[0].received_bytes, 250u);
  EXPECT_EQ(r.phases[0].total_bytes, std::optional<std::uint64_t>(1000));
  EXPECT_FLOAT_EQ(r.phases[1].pct, 1.0f) << "at most the whole";
  EXPECT_FLOAT_EQ(r.phases[2].pct, 0.0f) << "no share without a total";
  EXPECT_EQ(r.phases[2].received_bytes, 40u);
  for (const DownloadPhase& phase : r.phases) EXPECT_FALSE(phase.waiting_for_network);
}

// Silence under the threshold is not told; past it, once, with the bytes
// so far; bytes arriving again end the wait.
TEST(DownloadJob, ALongSilenceIsReportedOnceAsAWaitForTheNetworkUntilBytesCome) {
  Reports r;
  r.options.progress(300, 1000);
  r.options.silence(WAITING_FOR_NETWORK_AFTER - 1ms);
  EXPECT_EQ(r.phases.size(), 1u);
  r.options.silence(WAITING_FOR_NETWORK_AFTER);
  r.options.silence(WAITING_FOR_NETWORK_AFTER + 3s);
  ASSERT_EQ(r.phases.size(), 2u);
  EXPECT_TRUE(r.phases[1].waiting_for_network);
  EXPECT_EQ(r.phases[1].received_bytes, 300u);
  EXPECT_FLOAT_EQ(r.phases[1].pct, 0.3f);
  r.options.progress(310, 1000);
  ASSERT_EQ(r.phases.size(), 3u);
  EXPECT_FALSE(r.phases[2].waiting_for_network);
  r.options.silence(WAITING_FOR_NETWORK_AFTER);
  ASSERT_EQ(r.phases.size(), 4u);
  EXPECT_TRUE(r.phases[3].waiting_for_network) << "a new silence is a new wait";
}

// A file that starts over is said to at once, with the bytes it fell
// from; the word goes once the bytes in place are back there.
TEST(DownloadJob, AFileFetchedAgainIsReportedSoUntilItsBytesAreBackWhereTheyFellFrom) {
  Reports r;
  r.options.progress(380, 1000);
  r.options.fetching_again();
  ASSERT_EQ(r.phases.size(), 2u);
  EXPECT_TRUE(r.phases[1].fetching_again);
  EXPECT_EQ(r.phases[1].received_bytes, 380u);
  r.options.progress(10, 1000);
  r.options.progress(379, 1000);
  r.options.progress(380, 1000);
  ASSERT_EQ(r.phases.size(), 5u);
  EXPECT_TRUE(r.phases[2].fetching_again);
  EXPECT_FLOAT_EQ(r.phases[2].pct, 0.01f);
  EXPECT_TRUE(r.phases[3].fetching_again);
  EXPECT_FALSE(r.phases[4].fetching_again);
}

TEST(DownloadJob, TheJobsSignalsReachTheDownload) {
  const JobSignals signals = JobSignals::fresh();
  const DownloadOptions options = job_download_options(signals, {});
  EXPECT_EQ(options.cancel, signals.cancel);
  EXPECT_EQ(options.reconnect, signals.reconnect);
  EXPECT_FALSE(options.progress) << "nothing to report to";
}

}  // namespace
}  // namespace tavik::providers_http
