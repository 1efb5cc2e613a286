// The HTTP client and the downloads on a desktop in another language: the
// GTK shell runs them under the desktop's C locale, where Turkish lowers 'I'
// to a dotless i and the 8-bit charsets count bytes above 0x7F as letters.
// Names and hosts are still compared as HTTP compares them.

#include <gtest/gtest.h>

#include "provider_peer.h"
#include "tavik/http_client/http_client.h"
#include "tavik/providers_http/model_download.h"
#include "tavik/testing/desktop_locale.h"

namespace tavik::http_client {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;
using tavik::testing::ScopedDesktopLocale;

Request get_request(std::string url) { return Request{Method::Get, std::move(url), {}, {}}; }

class HttpOnADesktop : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_EQ(m_desktop.failure(), ""); }

 private:
  ScopedDesktopLocale m_desktop{GetParam()};
};

// "API.localhost" is the peer's own loopback address (libcurl resolves every
// *.localhost name there), spelt with the capital I that Turkish lowers to ı.
TEST_P(HttpOnADesktop, ARedirectToTheSameHostSpeltInOtherCaseIsFollowedWithTheKey) {
  ProviderPeer peer;
  const std::string origin = "http://API.localhost:" + std::to_string(peer.port());
  peer.queue("/old", PeerReply::redirect(302, "http://api.localhost:" + std::to_string(peer.port()) + "/new"));
  peer.answer("/new", PeerReply::text(200, "here"));
  Request request = get_request(origin + "/old");
  request.headers = {{"Authorization", "Bearer k", true}};

  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "here");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer k");
}

TEST_P(HttpOnADesktop, AHeaderNameInCapitalsIsFoundAndARedirectItNamesIsFollowed) {
  ProviderPeer peer;
  PeerReply moved = PeerReply::text(302, "moved");
  moved.headers = {{"LOCATION", "/new"}, {"X-REQUEST-ID", "r-1"}};
  peer.queue("/old", moved);
  peer.answer("/new", PeerReply::text(200, "here"));

  ClientOptions unfollowing;
  unfollowing.redirects = Redirects::None;
  auto unfollowed = HttpClient(std::move(unfollowing)).send(get_request(peer.origin() + "/old"));
  ASSERT_TRUE(unfollowed.has_value()) << unfollowed.error().text;
  EXPECT_EQ(unfollowed->header("location"), "/new");
  EXPECT_EQ(unfollowed->header("x-request-id"), "r-1");

  peer.queue("/old", moved);
  auto followed = HttpClient().send(get_request(peer.origin() + "/old"));
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "here");
}

TEST_P(HttpOnADesktop, OriginsAreInLowerCaseAndHeaderNamesOnlyAsciiTokens) {
  EXPECT_EQ(url_origin("HTTPS://API.INTERNAL.EXAMPLE:8443/v1"), "https://api.internal.example:8443");
  // "X-\xb5" is a letter of Latin-1 and of Latin-5 after "X-", but no HTTP token.
  Request request = get_request("http://127.0.0.1:9/x");
  request.headers = {{"X-\xb5", "v"}};
  auto refused = HttpClient().send(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::InvalidRequest);
  EXPECT_EQ(refused.error().text, "invalid header name");
}

// A pin mismatch is never retried, whatever the case of its words.
TEST_P(HttpOnADesktop, APinMismatchIsToldApartInAnyCase) {
  EXPECT_TRUE(providers_http::is_pin_mismatch("download model: SHA256 MISMATCH for x"));
  EXPECT_TRUE(providers_http::is_pin_mismatch("SIZE MISMATCH: https://h sent more"));
  EXPECT_FALSE(providers_http::is_pin_mismatch("GET https://h/x returned an error status"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, HttpOnADesktop, ::testing::ValuesIn(tavik::testing::DESKTOP_LOCALES),
                         [](const auto& info) { return tavik::testing::desktop_locale_test_name(info.param); });

}  // namespace
}  // namespace tavik::http_client
