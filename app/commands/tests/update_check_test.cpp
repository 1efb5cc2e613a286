/*
 * Pins how a release manifest becomes an update answer, first in pieces and then over a real
 * connection. Version texts become three numbers, a manifest body becomes an UpdateInfo or an
 * error text, and a platform lookup picks the download address; these tables work on text alone.
 * The TLS fixture scripts replies on a local peer, runs the whole check against it, and compares
 * results, error texts and the requests the peer saw. Both halves take their current version and
 * build time from options_for, so the expected values depend on it. A reply must be scripted
 * before the check that should receive it.
 */
#include "tavik/commands/update_check.h"

#include <gtest/gtest.h>

#include "provider_peer.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::commands {
namespace {

using tavik::testing::PeerReply;

// The manifest cases sit right at this value: 1795476169 counts as a later release, while
// 1795476168 is equal and does not. Changing it means changing those bodies too.
constexpr std::int64_t BUILD_TIME = 1795476168;

// The version set here is repeated as literal text in expected_info and in the user-agent check,
// so the three must change together.
UpdateCheckOptions options_for(const std::string& base) {
  UpdateCheckOptions options;
  options.base_url = base;
  options.current_version = "1.3.7";
  options.build_release_unix = BUILD_TIME;
  return options;
}

struct VersionCase {
  std::string text;
  std::array<std::uint32_t, 3> numbers;
};

class VersionTexts : public ::testing::TestWithParam<VersionCase> {};

// Each dot-separated part is judged alone: one that is not wholly a number gives 0 and leaves its
// neighbours as they are. So "1.3.7-rc1" gives {1, 3, 0}, because "7-rc1" fails as a whole instead
// of being cut to 7.
TEST_P(VersionTexts, ReadAsThreeNumbersWithZeroForAnythingElse) {
  EXPECT_EQ(parse_version(GetParam().text), GetParam().numbers) << GetParam().text;
}

// The edges are a leading plus, which is accepted, a leading minus or space, which is not, and the
// 32-bit limit: 4294967295 is kept while 4294967296 becomes 0 instead of wrapping. Absent parts
// are 0 and a fourth part is ignored.
INSTANTIATE_TEST_SUITE_P(Cases, VersionTexts,
                         ::testing::Values(VersionCase{"1.3.7", {1, 3, 7}}, VersionCase{"1.10.0", {1, 10, 0}},
                                           VersionCase{"r2.0.0", {0, 0, 0}}, VersionCase{"1.3.7-rc1", {1, 3, 0}},
                                           VersionCase{"+1.+2", {1, 2, 0}}, VersionCase{"1..3", {1, 0, 3}},
                                           VersionCase{"4294967296.1.1", {0, 1, 1}},
                                           VersionCase{"4294967295.1", {4294967295u, 1, 0}},
                                           VersionCase{"1.2.3.4", {1, 2, 3}}, VersionCase{"", {0, 0, 0}},
                                           VersionCase{" 1.2.3", {0, 2, 3}}, VersionCase{"-1.2.3", {0, 2, 3}}));

struct ManifestCase {
  std::string name;
  std::string body;
  std::string answer;  // the UpdateInfo as JSON, or the error text
};

class Manifests : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(Manifests, AreReadAsThePartSays) {
  auto info = read_update_manifest(GetParam().body, options_for("https://unused"));
  // Writing a successful result back to JSON lets one string comparison cover both outcomes, so
  // the order of the members in the answer is checked as well.
  const std::string got = info ? json::write(*info).value() : info.error();
  EXPECT_EQ(got, GetParam().answer);
}

// Both latest and notes are pasted between quotes without escaping, so they must not need any. The
// url is pasted as raw JSON: a text address has to bring its own quotes, and the default is the
// bare word null.
std::string expected_info(std::string latest, bool available, std::string notes = "", std::string url = "null") {
  return R"({"current":"1.3.7","latest":")" + latest + R"(","update_available":)" + (available ? "true" : "false") +
         R"(,"notes":")" + notes + R"(","url":)" + url + "}";
}

// A whole-number release time decides before the version numbers do: 1.3.6 released one second
// after the build is an update, and 9.0.0 released at the build second is not. Equal version text
// is no update even with a later time. A time such as 1795476169.5 or 2e9 counts as absent, so the
// numbers decide and 1.3.6 loses to 1.3.7; had it been read, the answer would be true. Notes or
// url of another type fall back to empty and null, but a version that is not text is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Manifests,
    ::testing::Values(
        ManifestCase{"TrimmedNewer", R"({"version":" 1.3.8 ","notes":"Fixes","url":"https://x/a"})",
                     expected_info("1.3.8", true, "Fixes", R"("https://x/a")")},
        ManifestCase{"Same", R"({"version":"1.3.7"})", expected_info("1.3.7", false)},
        ManifestCase{"NumbersNotText", R"({"version":"1.10.0"})", expected_info("1.10.0", true)},
        ManifestCase{"LeadingLetter", R"({"version":"r2.0.0"})", expected_info("r2.0.0", false)},
        ManifestCase{"PreRelease", R"({"version":"1.3.7-rc1"})", expected_info("1.3.7-rc1", false)},
        ManifestCase{"LaterReleaseOlderText", R"({"version":"1.3.6","released_at_unix":1795476169})",
                     expected_info("1.3.6", true)},
        ManifestCase{"LaterReleaseSameText", R"({"version":"1.3.7","released_at_unix":1795476169})",
                     expected_info("1.3.7", false)},
        ManifestCase{"NotLaterRelease", R"({"version":"9.0.0","released_at_unix":1795476168})",
                     expected_info("9.0.0", false)},
        ManifestCase{"FractionalTimeIsAbsent", R"({"version":"1.3.6","released_at_unix":1795476169.5})",
                     expected_info("1.3.6", false)},
        ManifestCase{"ExponentTimeIsAbsent", R"({"version":"1.3.6","released_at_unix":2e9})",
                     expected_info("1.3.6", false)},
        ManifestCase{"SpacesOnly", R"({"version":"   "})", expected_info("", false)},
        ManifestCase{"NotesOfAnotherType", R"({"version":"1.3.8","notes":7,"url":5})", expected_info("1.3.8", true)},
        ManifestCase{"ThisSystemsPlatformNotTheFirstKey",
                     R"({"version":"1.3.8","platforms":{"darwin":{"url":"D"},"linux":{"url":"L"},"win":{"url":"W"}}})",
                     expected_info("1.3.8", true, "", R"("L")")},
        ManifestCase{"OtherSystemsOnly", R"({"version":"1.3.8","platforms":{"b":{"url":"B"},"a":{"url":"A"}}})",
                     expected_info("1.3.8", true)},
        ManifestCase{"UrlBeforePlatforms", R"({"version":"1.3.8","url":"U","platforms":{"linux":{"url":"L"}}})",
                     expected_info("1.3.8", true, "", R"("U")")},
        ManifestCase{"PlatformWithoutUrl", R"({"version":"1.3.8","platforms":{"linux":{},"win":{"url":"W"}}})",
                     expected_info("1.3.8", true)},
        ManifestCase{"PlatformsNotAnObject", R"({"version":"1.3.8","platforms":["linux"]})",
                     expected_info("1.3.8", true)},
        ManifestCase{"NoVersion", R"({"notes":"x"})", "update manifest missing `version`"},
        ManifestCase{"VersionNotText", R"({"version":138})", "update manifest missing `version`"},
        ManifestCase{"NotAnObject", R"(["1.3.8"])", "update manifest missing `version`"},
        ManifestCase{"NotJson", "<html>", "update manifest parse: expected value at line 1 column 1"}),
    [](const auto& info) { return info.param.name; });

struct PlatformCase {
  std::string name;
  // The manifest's own top-level address, if it had one; when set, it wins over the platform
  // entries.
  std::optional<std::string> url;
  std::string manifest;
  std::optional<std::string> expected;
};

class PlatformLookup : public ::testing::TestWithParam<PlatformCase> {};

// Looked up as on a 64-bit x86 machine, whatever runs the test.
TEST_P(PlatformLookup, TakesTheEntryOfThisSystemAndProcessor) {
  // Order matters: the entry for system and processor is tried before the one for the system
  // alone.
  static constexpr std::string_view X86_64[] = {"linux-x86_64", "linux"};
  const auto manifest = json::parse(GetParam().manifest);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(update_platform_lookup(GetParam().url, *manifest, X86_64), GetParam().expected);
}

// The first key that exists settles the lookup, even if its entry is unusable: with "linux-x86_64"
// holding the number 5 as url, the result is empty and "linux" is not tried. Keys of other systems
// are not used as a substitute.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformLookup,
    ::testing::Values(
        PlatformCase{"ProcessorEntryFirst", std::nullopt,
                     R"({"platforms":{"linux":{"url":"L"},"linux-aarch64":{"url":"A"},"linux-x86_64":{"url":"X"}}})",
                     "X"},
        PlatformCase{"SystemEntryWithoutProcessor", std::nullopt,
                     R"({"platforms":{"linux-aarch64":{"url":"A"},"linux":{"url":"L"}}})", "L"},
        PlatformCase{"AnotherProcessorOnly", std::nullopt, R"({"platforms":{"linux-aarch64":{"url":"A"}}})",
                     std::nullopt},
        PlatformCase{"ASortedFirstKeyOfAnotherSystem", std::nullopt,
                     R"({"platforms":{"a":{"url":"A"},"b":{"url":"B"}}})", std::nullopt},
        PlatformCase{"EntryWithoutStringUrl", std::nullopt,
                     R"({"platforms":{"linux-x86_64":{"url":5},"linux":{"url":"L"}}})", std::nullopt},
        PlatformCase{"StringUrlWins", "U", R"({"platforms":{"linux-x86_64":{"url":"X"}}})", "U"},
        PlatformCase{"EmptyPlatforms", std::nullopt, R"({"platforms":{}})", std::nullopt},
        PlatformCase{"PlatformsAString", std::nullopt, R"({"platforms":"linux"})", std::nullopt},
        PlatformCase{"NotAnObject", std::nullopt, R"([1])", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PlatformLookup, ThisSystemsKeysEndWithTheSystemAlone) {
  const auto keys = update_platform_keys();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), "linux");
#if defined(__x86_64__)
  // The processor-specific key is known only for this architecture; elsewhere just the final
  // "linux" is checked.
  EXPECT_EQ(keys.front(), "linux-x86_64");
#endif
}

// The check end to end against a local HTTPS peer with real TLS.
class UpdateCheckOverTls : public ::testing::Test {
 protected:
  // The fixture's base address ends in /updates, and the check itself appends /win/latest.json.
  static constexpr const char* MANIFEST = "/updates/win/latest.json";

  UpdateCheckOptions options() const {
    UpdateCheckOptions options = options_for(m_peer.origin() + "/updates");
    // Without the peer's own certificate authority the TLS handshake would be refused, as the
    // untrusted case below relies on.
    options.ca_file = m_peer.ca_file();
    return options;
  }
  // Runs one complete check, so each call uses up a queued reply and adds to the peer's request
  // count when the peer is reached. It uses EXPECT because ASSERT cannot return from a function
  // with a result; an unexpected success yields an empty string, which then fails the caller's
  // comparison too.
  std::string error_text(const UpdateCheckOptions& options) {
    auto checked = update_check(options);
    EXPECT_FALSE(checked.has_value());
    if (!checked) {
      EXPECT_EQ(checked.error().kind(), foundation::AppErrorKind::Provider);
    }
    return checked ? std::string() : checked.error().text();
  }

  tavik::testing::TempDir m_dir;
  tavik::testing::ProviderPeer m_peer{tavik::testing::PeerTransport::Tls};
};

TEST_F(UpdateCheckOverTls, ANewerReleaseIsReportedWithItsNotesAndAddress) {
  // This reply has to serve two requests, one from update_check and one from the command at the
  // end.
  m_peer.answer(MANIFEST, PeerReply::json(R"({"version":"1.4.0","notes":"New","url":"https://dl/1.4.0"})"));
  auto checked = update_check(options());
  ASSERT_TRUE(checked.has_value()) << checked.error().text();
  EXPECT_EQ(*checked, (UpdateInfo{"1.3.7", "1.4.0", true, "New", "https://dl/1.4.0"}));
  // Taken before the command runs, so exactly one request is expected here.
  const auto requests = m_peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, MANIFEST);
  EXPECT_EQ(requests[0].header("user-agent"), "tavik/1.3.7");
  EXPECT_EQ(check_for_update_command(options()),
            R"({"current":"1.3.7","latest":"1.4.0","update_available":true,"notes":"New","url":"https://dl/1.4.0"})");
}

TEST_F(UpdateCheckOverTls, TheSameReleaseIsNoUpdate) {
  m_peer.answer(MANIFEST, PeerReply::json(R"({"version":"1.3.7"})"));
  auto checked = update_check(options());
  ASSERT_TRUE(checked.has_value());
  EXPECT_FALSE(checked->update_available);
}

TEST_F(UpdateCheckOverTls, AnHttpsRedirectIsFollowedAndAnHttpOneRefused) {
  m_peer.queue(MANIFEST, PeerReply::redirect(302, m_peer.origin() + "/moved.json"));
  m_peer.answer("/moved.json", PeerReply::json(R"({"version":"1.3.9"})"));
  auto followed = update_check(options());
  ASSERT_TRUE(followed.has_value()) << followed.error().text();
  EXPECT_EQ(followed->latest, "1.3.9");

  // Same host and port as before, with only the scheme lowered to http. The refused redirect is
  // reported by its own status, 301.
  m_peer.queue(MANIFEST, PeerReply::redirect(301, "http://127.0.0.1:" + std::to_string(m_peer.port()) + "/moved.json"));
  // Counted after the followed redirect, which already cost two requests; the refused one may add
  // only the first.
  const std::size_t before = m_peer.request_count();
  EXPECT_EQ(error_text(options()), "update check: HTTP 301");
  EXPECT_EQ(m_peer.request_count(), before + 1) << "the plain http address is never asked";
}

TEST_F(UpdateCheckOverTls, FailuresCarryTheirTexts) {
  m_peer.queue(MANIFEST, PeerReply::text(503, "down"));
  EXPECT_EQ(error_text(options()), "update check: HTTP 503");

  // The body is over the size limit as well, so this fixes which of the two failures is reported.
  m_peer.queue(MANIFEST, PeerReply::text(503, std::string(MAX_MANIFEST_BYTES + 10, 'x')));
  EXPECT_EQ(error_text(options()), "update check: HTTP 503") << "a long error page is still reported by its status";

  m_peer.queue(MANIFEST, PeerReply::text(200, "<html>not json</html>"));
  EXPECT_EQ(error_text(options()), "update manifest parse: expected value at line 1 column 1");

  // Valid JSON whose wrapping adds 8 bytes to MAX_MANIFEST_BYTES, so size is what fails it, ahead
  // of the absent version.
  m_peer.queue(MANIFEST, PeerReply::json(R"({"v":")" + std::string(MAX_MANIFEST_BYTES, 'x') + R"("})"));
  EXPECT_EQ(error_text(options()), "update check: the update manifest is larger than 65536 bytes");

  // The scheme is refused with a different prefix, and the text names the full address that would
  // have been asked.
  UpdateCheckOptions plain = options();
  plain.base_url = "http://127.0.0.1:1/updates";
  EXPECT_EQ(error_text(plain),
            "update client: only https addresses are used: http://127.0.0.1:1/updates/win/latest.json");
}

TEST_F(UpdateCheckOverTls, AnUntrustedCertificateIsRefused) {
  m_peer.answer(MANIFEST, PeerReply::json(R"({"version":"9.9.9"})"));
  UpdateCheckOptions untrusted = options();
  // Nothing in this test creates the file, so there is no authority to accept the peer's
  // certificate.
  untrusted.ca_file = m_dir / "missing.pem";
  const std::string text = error_text(untrusted);
  // Only the prefix is fixed; the rest of the text is left open.
  EXPECT_TRUE(text.starts_with("update check: ")) << text;
  EXPECT_EQ(m_peer.request_count(), 0u) << "nothing is sent over an untrusted connection";
}

TEST_F(UpdateCheckOverTls, APeerSlowerThanTheTimeLimitEndsTheCheck) {
  PeerReply slow = PeerReply::json(R"({"version":"9.9.9"})");
  // Far longer than the 300 ms limit set below, so the limit is sure to run out first, and the
  // error repeats that limit.
  slow.delay = std::chrono::milliseconds(5000);
  m_peer.answer(MANIFEST, slow);
  UpdateCheckOptions hurried = options();
  hurried.time_limit = std::chrono::milliseconds(300);
  EXPECT_EQ(error_text(hurried), "update check: the exchange did not complete within 300 ms");
}

}  // namespace
}  // namespace tavik::commands
