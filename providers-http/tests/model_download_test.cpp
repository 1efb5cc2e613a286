/*
 * Runs model downloads against a scripted TLS peer on loopback and checks what ends up on disk,
 * what error comes back and which requests the peer saw. An answer set with `answer` holds for
 * repeated requests, while those set with `queue` are used up in order, which is how a test
 * scripts a failure followed by a recovery. One call makes up to three tries, and the part file
 * carries the bytes from one try to the next until the whole matches its pin and moves to the
 * final path. Two tables cover the immediate outcome and whether a later attempt is worthwhile;
 * the last test covers the holds that keep installs and deletes of one model apart.
 */
#include "tavik/providers_http/model_download.h"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "download_host.h"
#include "loopback_gate.h"
#include "unanswered_listener.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_http {
namespace {

using tavik::testing::read_file;

using namespace std::chrono_literals;
using tavik::testing::PeerReply;
using tavik::testing::PeerTransport;
using tavik::testing::ProviderPeer;

struct FaultCase {
  std::string name;
  // Scripts the host (and the part file left before the call).
  std::function<void(Host&)> script;
  // Empty: the download succeeds with the file in place.
  std::string error;
  // Must equal the error's own flag. In this table it is true just for the 503 that outlasts the
  // tries.
  bool transient = false;
  // Counts what the peer saw, so each redirect followed adds one and a part that is already
  // complete needs none.
  std::size_t requests = 1;
  // No row sets this, so each case has to end without a part file, whether the download succeeded
  // or failed.
  bool part_left = false;
};

class DownloadFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DownloadFaults, EndAsTheTableSaysAndNothingUnverifiedLands) {
  const FaultCase& c = GetParam();
  Host host;
  // The script runs before the download because it also writes the part file that some cases start
  // from.
  c.script(host);
  auto result = host.download();
  // The peer's address is known only at run time, so the table writes {url} and the real address
  // is filled in here.
  std::string expected = c.error;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{url}", host.url()},
                                 {"{origin}", host.peer.origin()},
                                 {"{digest}", host.digest}}) {
    // The search starts from the front after each replacement. It ends because the text put in
    // does not contain the placeholder it replaces.
    for (auto at = expected.find(from); at != std::string::npos; at = expected.find(from)) expected.replace(at, from.size(), to);
  }
  if (expected.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(read_file(host.final_path()), host.file);
  } else {
    ASSERT_FALSE(result.has_value());
    // Compares only the beginning, because the rest can vary: the sha256 mismatch row stops just
    // before the digest that was received.
    EXPECT_TRUE(result.error().to_string().starts_with(expected)) << result.error().to_string();
    EXPECT_EQ(result.error().transient, c.transient);
    EXPECT_FALSE(std::filesystem::exists(host.final_path()));
  }
  EXPECT_EQ(host.peer.request_count(), c.requests);
  EXPECT_EQ(std::filesystem::exists(host.part()), c.part_left);
}

// Shows which failures are tried again within one call. A 404 ends it after one request, while a
// 503 is asked three times before the error is returned. NotFound scripts nothing, since the peer
// answers an unknown path with 404.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFaults,
    ::testing::Values(
        FaultCase{"NotFound", [](Host&) {}, "GET {url} returned an error status: HTTP status client error (404", false,
                  1},
        FaultCase{"ServiceUnavailableThrice",
                  [](Host& h) { h.peer.answer("/m/model.bin", body("busy", 503)); },
                  "GET {url} returned 503 Service Unavailable", true, 3},
        FaultCase{"ServiceUnavailableOnceThenServed",
                  [](Host& h) {
                    h.peer.queue("/m/model.bin", body("busy", 503));
                    h.peer.queue("/m/model.bin", body(h.file));
                  },
                  "", false, 2},
        FaultCase{"RangeNotSatisfiableStartsAgainFromZero",
                  [](Host& h) {
                    // The part makes the download ask for the rest from byte 1000. A 416 means
                    // that the host cannot serve that range, so the part is dropped and the second
                    // request fetches everything.
                    write_file(h.part(), h.file.substr(0, 1000));
                    h.peer.queue("/m/model.bin", body("", 416));
                    h.peer.queue("/m/model.bin", body(h.file));
                  },
                  "", false, 2},
        FaultCase{"PartLongerThanThePinIsDroppedOn416",
                  [](Host& h) {
                    // At 300,004 bytes the part is longer than the pinned 300,000, so it can
                    // neither be moved in nor continued.
                    write_file(h.part(), h.file + "tail");
                    h.peer.queue("/m/model.bin", body("", 416));
                    h.peer.queue("/m/model.bin", body(h.file));
                  },
                  "", false, 2},
        FaultCase{"WholeFileAnswerToARangeRewritesFromZero",
                  [](Host& h) {
                    // The answer is a plain 200 with the whole file, not a 206. Appending it to
                    // the 5,000 bytes on disk would give 305,000 bytes and break the pin, so the
                    // part has to be rewritten from the start.
                    write_file(h.part(), std::string(5000, 'x'));
                    h.peer.queue("/m/model.bin", body(h.file));
                  },
                  "", false, 1},
        FaultCase{"OneByteOverThePin", [](Host& h) { h.peer.queue("/m/model.bin", body(h.file + "!")); },
                  "size mismatch: {url} sent more than its pinned 300000 bytes", false, 1},
        FaultCase{"WrongDigest",
                  [](Host& h) { h.peer.queue("/m/model.bin", body(random_bytes(300'000, 99))); },
                  "sha256 mismatch for model.bin: got ", false, 1},
        FaultCase{"CutBodyIsResumedWithARange",
                  [](Host& h) {
                    // The first try keeps 120,000 bytes, and the second asks for the remaining
                    // 180,000 and gets them as a 206.
                    PeerReply cut = body(h.file);
                    cut.cut_after = 120'000;
                    h.peer.queue("/m/model.bin", cut);
                    h.peer.queue("/m/model.bin", body(h.file.substr(120'000), 206));
                  },
                  "", false, 2},
        FaultCase{"AResumedPartWithWrongBytesFailsItsPinAndIsFetchedAgain",
                  [](Host& h) {
                    // The 1,000 stale bytes and the 299,000 good ones have the right length but
                    // the wrong digest. As part of the file came from disk, the mismatch leads to
                    // a full fetch. In WrongDigest, where every byte came from the host, it is
                    // final after one request.
                    write_file(h.part(), random_bytes(1000, 3));
                    h.peer.queue("/m/model.bin", body(h.file.substr(1000), 206));
                    h.peer.queue("/m/model.bin", body(h.file));
                  },
                  "", false, 2},
        FaultCase{"CompleteVerifiedPartMovesInWithoutARequest",
                  [](Host& h) { write_file(h.part(), h.file); }, "", false, 0},
        // Of the pinned length but not the pinned bytes: fetched whole again.
        FaultCase{"CompletePartWithOtherBytesIsFetchedAgain",
                  [](Host& h) {
                    // The part is checked against the digest before anything is sent, so the one
                    // request counted is the full fetch. With the right bytes, as in the case
                    // above, there is no request at all.
                    write_file(h.part(), random_bytes(300'000, 11));
                    h.peer.queue("/m/model.bin", body(h.file));
                  },
                  "", false, 1},
        FaultCase{"NineRedirectsAreFollowed",
                  [](Host& h) {
                    // The path /m/model.bin leads to /r1, /r1 to /r2, and so on until /r8 leads to
                    // /r9. Nine redirects and the body make ten requests.
                    for (int i = 0; i < 9; ++i)
                      h.peer.answer(i == 0 ? "/m/model.bin" : "/r" + std::to_string(i),
                                    PeerReply::redirect(302, h.peer.origin() + "/r" + std::to_string(i + 1)));
                    h.peer.answer("/r9", body(h.file));
                  },
                  "", false, 10},
        FaultCase{"TenRedirectsAreTooMany",
                  [](Host& h) {
                    // One hop more than above: /r9 now leads to /r10. The tenth redirect is not
                    // followed, so the peer still sees ten requests.
                    for (int i = 0; i < 10; ++i)
                      h.peer.answer(i == 0 ? "/m/model.bin" : "/r" + std::to_string(i),
                                    PeerReply::redirect(302, h.peer.origin() + "/r" + std::to_string(i + 1)));
                    // The file does wait at the end of the chain, so the limit on redirects is the
                    // only reason for the failure.
                    h.peer.answer("/r10", body(h.file));
                  },
                  "GET {url}: too many redirects", false, 10},
        FaultCase{"RedirectOffHttpsIsRefused",
                  [](Host& h) {
                    // The target is named in the error but not fetched; the one request counted is
                    // the one that brought the redirect.
                    h.peer.answer("/m/model.bin", PeerReply::redirect(302, "http://127.0.0.1:9/m/model.bin"));
                  },
                  "GET {url}: refused a redirect off https to http://127.0.0.1:9/m/model.bin", false, 1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(ModelDownload, ACutBodyResumesFromThePartLengthAndAResumedMismatchStartsOver) {
  Host host;
  PeerReply cut = body(host.file);
  cut.cut_after = 100'000;
  host.peer.queue("/m/model.bin", cut);
  // The tail of another file: the resumed whole fails its pin, so the next
  // attempt fetches everything from byte 0.
  host.peer.queue("/m/model.bin", body(random_bytes(200'000, 5), 206));
  host.peer.queue("/m/model.bin", body(host.file));
  auto result = host.download();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(read_file(host.final_path()), host.file);
  const auto requests = host.peer.requests();
  // Ends the test on a different count, because the lines below index the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].header("range"));
  // The cut came after 100,000 bytes, numbered 0 to 99,999, so the next byte wanted is 100000.
  EXPECT_EQ(requests[1].header("range"), "bytes=100000-");
  // No range on the third request shows that the mismatched part was dropped and not continued.
  EXPECT_FALSE(requests[2].header("range"));
}

TEST(ModelDownload, AStalledBodyIsReadAgainAfterTheReadTimeLimit) {
  Host host;
  // The limit has to be shorter than the 4-second pause below, or the body would simply arrive
  // slowly and no second request would follow.
  host.transport.read_timeout = 1s;
  PeerReply stalled = body(host.file);
  // The first 50,000 bytes arrive at once and are kept. The pause after them outlasts the limit,
  // so the second request asks for the other 250,000.
  stalled.piece_bytes = 50'000;
  stalled.piece_pause = 4s;
  host.peer.queue("/m/model.bin", stalled);
  host.peer.queue("/m/model.bin", body(host.file.substr(50'000), 206));
  auto result = host.download();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(read_file(host.final_path()), host.file);
  const auto requests = host.peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=50000-");
}

TEST(ModelDownload, ProgressComesEvery512KiBAndOnceAtTheEndForTheRest) {
  Host host;
  host.file = random_bytes(1 << 20);
  // The pin has to follow the new content, or the download would fail on its digest.
  host.digest = hex_sha256(host.file);
  host.peer.queue("/m/model.bin", body(host.file));
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
  DownloadOptions options;
  // Only the byte rule: no pause of this machine adds a report.
  options.report_every = 1h;
  options.progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) { reports.emplace_back(done, total); };
  ASSERT_TRUE(host.download(options).has_value());
  using Report = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
  // The file is exactly two steps of 524,288 bytes. The second step is also the end, and it is
  // reported once, not twice.
  EXPECT_EQ(reports, (std::vector<Report>{{524288, 1048576}, {1048576, 1048576}}));

  Host small;
  small.file = random_bytes(100 * 1024);
  small.digest = hex_sha256(small.file);
  small.peer.queue("/m/model.bin", body(small.file));
  // The callback writes to this same list, so the first download's reports must go before the
  // options are used again.
  reports.clear();
  ASSERT_TRUE(small.download(options).has_value());
  // At 102,400 bytes the file never reaches a full step, so the closing report is the only one.
  EXPECT_EQ(reports, (std::vector<Report>{{102400, 102400}}));
}

// A slow body is reported as it comes, not once per 512 KiB at the end:
// with an interval of zero, each read of a body sent in 10 KB pieces.
TEST(ModelDownload, ASlowBodyIsReportedWhenTheIntervalHasPassedThoughFewBytesCame) {
  Host host;
  host.file = random_bytes(100'000);
  host.digest = hex_sha256(host.file);
  PeerReply slow = body(host.file);
  slow.piece_bytes = 10'000;
  slow.piece_pause = 50ms;
  host.peer.queue("/m/model.bin", slow);
  std::vector<std::uint64_t> reported;
  DownloadOptions options;
  options.report_every = 0ms;
  options.progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
    // The total is known from the first report on, so a caller can show a percentage straight
    // away.
    EXPECT_EQ(total, std::optional<std::uint64_t>(100'000));
    reported.push_back(done);
  };
  ASSERT_TRUE(host.download(options).has_value());
  // How the pieces fall into reads depends on timing, so the test asks for at least two reports
  // and not for ten.
  ASSERT_GE(reported.size(), 2u);
  EXPECT_LT(reported.front(), 100'000u) << "reported before the body ended";
  EXPECT_TRUE(std::ranges::is_sorted(reported));
  EXPECT_EQ(reported.back(), 100'000u);
}

TEST(ModelDownload, CancellingDuringTheTransferStopsAndDeletesThePart) {
  Host host;
  // Two MiB is four reporting steps. The first report comes with much of the body still to arrive,
  // so the cancel falls inside the transfer.
  host.file = random_bytes(2 << 20);
  host.digest = hex_sha256(host.file);
  host.peer.queue("/m/model.bin", body(host.file));
  DownloadOptions options;
  // The flag is held through a shared pointer, and the callback below sets it from within the
  // running download.
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  options.progress = [&](std::uint64_t, std::optional<std::uint64_t>) { options.cancel->store(true); };
  auto result = host.download(options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "download cancelled by user");
  // A cancel removes what had arrived, whereas a transfer that broke off keeps its part for the
  // next attempt.
  EXPECT_FALSE(std::filesystem::exists(host.part()));
  EXPECT_FALSE(std::filesystem::exists(host.final_path()));
}

// A file no digest pins could be anything the host sends: it is refused
// before any request, and the queue does not try it again.
TEST(ModelDownload, AFileWithoutAPinnedDigestIsRefusedBeforeAnyRequest) {
  Host host;
  // The host would serve the right file, so the pin alone is the reason for each refusal.
  host.peer.answer("/m/model.bin", body(host.file));
  std::string upper = host.digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The three pins are an empty one, the right digest in upper case, and the right digest one
  // digit short.
  for (const std::string& pin : {std::string(), upper, host.digest.substr(1)}) {
    auto result = download_model_file(host.url(), host.part(), host.final_path(), host.file.size(), pin, {},
                                      host.transport);
    ASSERT_FALSE(result.has_value()) << "pin " << pin;
    EXPECT_EQ(result.error().to_string(),
              "model.bin has no pinned sha256 in the catalogue; a file that cannot be verified is not downloaded");
    EXPECT_TRUE(result.error().refused);
    EXPECT_FALSE(result.error().worth_retrying_later());
  }
  EXPECT_EQ(host.peer.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(host.part()));
  EXPECT_FALSE(std::filesystem::exists(host.final_path()));
  // No digest file is left beside the model either.
  EXPECT_FALSE(std::filesystem::exists(host.dir / "model.bin.sha256"));
}

TEST(ModelDownload, AFailedWriteKeepsThePartAndIsNotTriedAgain) {
  Host host;
  host.peer.queue("/m/model.bin", body(host.file));
  // The first callback returns an error number to make an operation fail, or 0 to let it through.
  // Every write fails as on a full disk, while other operations work. The object has to stay in
  // scope during the download.
  syncsafe::ScopedFileFaults faults(
      [](syncsafe::FileOp op, const std::filesystem::path&) { return op == syncsafe::FileOp::WriteCall ? ENOSPC : 0; },
      [](std::uint64_t) {});
  auto result = host.download();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().to_string().starts_with("write tmp file: ")) << result.error().to_string();
  // Asking the host again would not free any space, so the error is not transient and the peer
  // sees a single request.
  EXPECT_FALSE(result.error().transient);
  EXPECT_EQ(host.peer.request_count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(host.final_path()));
}

// The digest is taken as the bytes arrive: a finished download never reads
// its part file back (here it could not: opening it fails).
TEST(ModelDownload, TheDigestIsTakenAsTheBodyArrivesWithoutReadingThePartBack) {
  // There is no part at the start, so each byte passes through this call. Bytes left by an earlier
  // call could not be hashed without reading them.
  Host host;
  host.peer.queue("/m/model.bin", body(host.file));
  const std::filesystem::path part = host.part();
  syncsafe::ScopedFileFaults faults(
      [part](syncsafe::FileOp op, const std::filesystem::path& path) {
        return op == syncsafe::FileOp::Open && path == part ? EIO : 0;
      },
      [](std::uint64_t) {});
  auto result = host.download();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(read_file(host.final_path()), host.file);
}

// The check looks for words in the message, in any case and at any position, as the "download
// model:" prefix shows. Rewording the mismatch errors would make it miss them.
TEST(ModelDownload, PinMismatchIsToldApartInAnyCase) {
  EXPECT_TRUE(is_pin_mismatch("download model: SHA256 MISMATCH for x"));
  EXPECT_TRUE(is_pin_mismatch("Size Mismatch: https://h sent more"));
  EXPECT_FALSE(is_pin_mismatch("GET https://h/x returned an error status"));
}

struct LaterCase {
  std::string name;
  // Scripts the host; answers the address to fetch.
  std::function<std::string(Host&)> script;
  bool worth_retrying_later;
  // The host could not be reached at all: the queue waits for the network.
  bool unreachable = false;
};

class LaterAttempt : public ::testing::TestWithParam<LaterCase> {};

// What the download queue reads off a failure: a host that cannot answer,
// or answers that it has no such file, is not waited for again.
TEST_P(LaterAttempt, IsWorthItOnlyWhenTheFailureMayClearUp) {
  Host host;
  const std::string url = GetParam().script(host);
  auto result = download_model_file(url, host.part(), host.final_path(), host.file.size(), host.digest, {},
                                    host.transport);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().worth_retrying_later(), GetParam().worth_retrying_later) << result.error().to_string();
  EXPECT_EQ(result.error().unreachable, GetParam().unreachable) << result.error().to_string();
  // Both flags agree throughout this table because no case here gets an answer and then loses the
  // host. The next test is where they differ.
  EXPECT_EQ(result.error().host_unreachable(), GetParam().unreachable) << result.error().to_string();
}

// The host sent part of the body, then could not be reached by the call's
// later tries: the transfer broke off, which the queue tries again a minute
// later, rather than a host that was never there.
TEST(ModelDownload, AHostLostAfterTheTransferBrokeOffIsWorthAnotherAttemptLater) {
  Host host;
  PeerReply cut = body(host.file);
  cut.cut_after = 1000;
  host.peer.queue("/m/model.bin", cut);
  // The gate stands between the client and the peer, so the address must come from the gate; the
  // host's own url() would go round it.
  tavik::testing::LoopbackGate gate(host.peer.port());
  // The first connection passes and is cut after 1,000 bytes. The second and third tries are
  // reset, which gives the one request and two refusals checked below.
  gate.open_for(1);
  auto result = download_model_file(gate.origin() + "/m/model.bin", host.part(), host.final_path(), host.file.size(),
                                    host.digest, {}, host.transport);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(host.peer.request_count(), 1u);
  EXPECT_EQ(gate.refused(), 2) << "the second and third tries found the host gone";
  // This flag describes the last try, and reached_before says that an earlier one got through.
  // Together they make host_unreachable() false and a later attempt worthwhile.
  EXPECT_TRUE(result.error().unreachable) << result.error().to_string();
  EXPECT_TRUE(result.error().reached_before);
  EXPECT_FALSE(result.error().host_unreachable());
  EXPECT_TRUE(result.error().worth_retrying_later());
  EXPECT_EQ(std::filesystem::file_size(host.part()), 1000u) << "what arrived is kept for the next attempt";
}

// A host that cannot be reached is marked unreachable and not worth retrying later, since that
// flag already has the queue wait for the network. Of the hosts that do answer, 429, 503 and a cut
// body may clear up, while 404, 410 and a wrong digest would come out the same again.
INSTANTIATE_TEST_SUITE_P(
    Table, LaterAttempt,
    ::testing::Values(
        LaterCase{"UnresolvableName", [](Host&) { return std::string("https://models.invalid/m/model.bin"); }, false,
                  true},
        LaterCase{"RefusedConnection",
                  [](Host&) {
                    // This peer lives only inside the lambda. Its address is read first, and the
                    // port is closed by the time the download connects.
                    tavik::testing::ProviderPeer closed{PeerTransport::Tls};
                    std::string origin = closed.origin();
                    return origin + "/m/model.bin";  // the peer is gone when the download starts
                  },
                  false, true},
        LaterCase{"ConnectionThatNeverCompletes",
                  [](Host& h) {
                    // Static because the listener has to outlive this lambda: the download
                    // connects after the script has returned.
                    static const tavik::testing::UnansweredListener silent;
                    // Keeps the case short, since each try waits out the whole connect limit.
                    h.transport.connect_timeout = 200ms;
                    return silent.origin("https") + "/m/model.bin";
                  },
                  false, true},
        LaterCase{"UntrustedCertificate",
                  [](Host& h) {
                    // Without the test's CA file the peer's certificate is not trusted, so the TLS
                    // handshake fails before any request. That counts as unreachable, although
                    // something is listening.
                    h.transport.ca_file.reset();
                    return h.url();
                  },
                  false, true},
        LaterCase{"NotFound", [](Host& h) { return h.url(); }, false},
        LaterCase{"Gone",
                  [](Host& h) {
                    h.peer.answer("/m/model.bin", body("", 410));
                    return h.url();
                  },
                  false},
        LaterCase{"TooManyRequests",
                  [](Host& h) {
                    h.peer.answer("/m/model.bin", body("", 429));
                    return h.url();
                  },
                  true},
        LaterCase{"ServerError",
                  [](Host& h) {
                    h.peer.answer("/m/model.bin", body("", 503));
                    return h.url();
                  },
                  true},
        LaterCase{"CutBody",
                  [](Host& h) {
                    // The same cut answer is given to each try, so no try in this call can finish
                    // the file.
                    PeerReply cut = body(h.file);
                    cut.cut_after = 1000;
                    h.peer.answer("/m/model.bin", cut);
                    return h.url();
                  },
                  true},
        LaterCase{"WrongDigest",
                  [](Host& h) {
                    h.peer.answer("/m/model.bin", body(random_bytes(300'000, 99)));
                    return h.url();
                  },
                  false}),
    [](const ::testing::TestParamInfo<LaterCase>& info) { return info.param.name; });

TEST(ModelHolds, ADeleteGetsNothingDuringAnInstallAndASecondInstallWaits) {
  auto install = acquire_model_hold("m-hold", HoldPurpose::Install, false);
  // With an install under way, the delete returns null at once and does not wait, so the caller
  // has to check for null.
  EXPECT_EQ(acquire_model_hold("m-hold", HoldPurpose::Delete, true), nullptr);
  // Atomic because the second thread writes it while this one reads it.
  std::atomic<bool> second_holds{false};
  std::thread second([&] {
    auto hold = acquire_model_hold("m-hold", HoldPurpose::Install, false);
    // Set after the hold is obtained, so it stays false for as long as the second install is
    // waiting.
    second_holds = true;
  });
  // Gives the second thread time to reach its wait. If it starts late the check below still
  // passes, so a slow machine cannot fail the test.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_holds.load());
  // The first hold has to be released before the join, or the second thread would wait for it
  // forever.
  install.reset();
  second.join();
  EXPECT_TRUE(second_holds.load());
  // The second install's hold ended with its thread, so the model is free and the delete now gets
  // its hold.
  EXPECT_NE(acquire_model_hold("m-hold", HoldPurpose::Delete, true), nullptr);
}

}  // namespace
}  // namespace tavik::providers_http
