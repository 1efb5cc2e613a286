// A transfer whose host falls silent with the connection open: it is told
// as silence, ended at once by a cancel or by the word to reconnect, and
// given up after the stall limit; each time the next attempt resumes from
// the bytes in the part file.

#include <gtest/gtest.h>

#include "download_host.h"
#include "tavik/testing/file_text.h"

namespace tavik::providers_http {
namespace {

using namespace std::chrono_literals;
using tavik::testing::PeerReply;
using tavik::testing::read_file;

constexpr std::size_t HEARD = 100'000;

// The first reply falls silent after HEARD bytes; the second sends the rest.
void silent_then_rest(Host& host) {
  PeerReply silent = body(host.file);
  silent.silent_after = HEARD;
  host.peer.queue("/m/model.bin", silent);
  host.peer.queue("/m/model.bin", body(host.file.substr(HEARD), 206));
}

void expect_resumed(Host& host) {
  EXPECT_EQ(hex_sha256(read_file(host.final_path())), host.digest);
  const auto requests = host.peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("range"));
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(HEARD) + "-");
}

TEST(DownloadSilence, ABodyThatFallsSilentIsGivenUpAfterTheStallLimitAndResumed) {
  Host host;
  host.transport.read_timeout = 1500ms;
  silent_then_rest(host);
  auto result = host.download();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  expect_resumed(host);
}

struct WordCase {
  std::string name;
  // Scripts the host: the first reply waits, the next one serves.
  std::function<void(Host&)> script;
  std::size_t requests;
};

class TheWordToReconnect : public ::testing::TestWithParam<WordCase> {};

// The stall limit is far off: only the word, given once the transfer has
// been silent a second, ends the wait.
TEST_P(TheWordToReconnect, EndsASilentAttemptAtOnceAndTheNextOneServes) {
  Host host;
  host.transport.read_timeout = 10min;
  GetParam().script(host);
  DownloadOptions options;
  options.reconnect = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::chrono::milliseconds> told;
  options.silence = [&](std::chrono::milliseconds silent) {
    // Once: a slow start of the next attempt is no reason for another.
    if (told.empty()) options.reconnect->store(true);
    told.push_back(silent);
  };
  auto result = host.download(options);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(hex_sha256(read_file(host.final_path())), host.digest);
  EXPECT_EQ(host.peer.request_count(), GetParam().requests);
  ASSERT_FALSE(told.empty());
  EXPECT_GE(told.front(), 1s) << "shorter silence is no news";
  EXPECT_FALSE(options.reconnect->load()) << "the word was taken";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TheWordToReconnect,
    ::testing::Values(WordCase{"SilentMidBodyResumesFromItsBytes", [](Host& h) { silent_then_rest(h); }, 2},
                      WordCase{"NoReplyYetAsksAgain",
                               [](Host& h) {
                                 PeerReply late = body(h.file);
                                 late.delay = 10min;
                                 h.peer.queue("/m/model.bin", late);
                                 h.peer.queue("/m/model.bin", body(h.file));
                               },
                               2}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return info.param.name; });

// The limits every model download of the application runs with (its
// installs take DownloadTransport as it comes and add only their CA): a
// connection that died while the network was down holds the download for
// no longer than the stall limit before it resumes from its bytes.
TEST(DownloadSilence, TheShippedTransportGivesUpADeadConnectionAfterHalfAMinute) {
  const DownloadTransport shipped;
  EXPECT_EQ(shipped.read_timeout, 30s) << "the stall limit the application ships: a download whose connection died "
                                          "waits this long, silent, before it resumes";
  EXPECT_EQ(shipped.connect_timeout, 30s) << "the connect limit the application ships";
  EXPECT_EQ(shipped.backoff, 250ms) << "the first wait between attempts the application ships";
  EXPECT_FALSE(shipped.ca_file.has_value()) << "the system's certificate authorities";
}

// A word given before the download began was for a transfer that is over.
TEST(DownloadSilence, AWordToReconnectGivenBeforeTheAttemptIsDropped) {
  Host host;
  host.peer.queue("/m/model.bin", body(host.file));
  DownloadOptions options;
  options.reconnect = std::make_shared<std::atomic<bool>>(true);
  ASSERT_TRUE(host.download(options).has_value());
  EXPECT_EQ(host.peer.request_count(), 1u);
}

// A cancel does not wait for the silent host to send another byte.
TEST(DownloadSilence, ACancelEndsASilentTransferAtOnceAndDeletesThePart) {
  Host host;
  host.transport.read_timeout = 10min;
  silent_then_rest(host);
  DownloadOptions options;
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  options.silence = [&](std::chrono::milliseconds) { options.cancel->store(true); };
  auto result = host.download(options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "download cancelled by user");
  EXPECT_EQ(host.peer.request_count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(host.part()));
  EXPECT_FALSE(std::filesystem::exists(host.final_path()));
}

}  // namespace
}  // namespace tavik::providers_http
