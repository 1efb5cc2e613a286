/*
 * Runs HttpClient against loopback peers scripted reply by reply, and checks both ends of the
 * exchange: what the caller gets back and what the peer heard. A test scripts its paths before
 * sending, since a path without a reply gets a 404, then sends a Request from get or post through
 * a default client or one built by client. An exchange ends in a response, whatever its HTTP
 * status, or in an error with a kind, a text and, if the reply had begun, its head. Counts of
 * requests and connections show what did not go over the wire.
 */
#include "tavik/http_client/http_client.h"

#include <gtest/gtest.h>

#include "provider_peer.h"
#include "unanswered_listener.h"

namespace tavik::http_client {
namespace {

using namespace std::chrono_literals;
using tavik::testing::PeerReply;
using tavik::testing::PeerTransport;
using tavik::testing::ProviderPeer;

// The two empty braces are the headers and the body; a test that needs headers assigns them to the
// Request afterwards.
Request get(std::string url) { return Request{Method::Get, std::move(url), {}, {}}; }

// Sets no content type, so any header the peer sees beyond those a test adds comes from the client
// itself.
Request post(std::string url, std::string body) { return Request{Method::Post, std::move(url), {}, std::move(body)}; }

// A client with some options changed from their defaults.
template <class Change>
HttpClient client(Change change) {
  // Starts from the defaults, so a test names just the options it is about. The change has to run
  // before the client is built, because the options are moved into it.
  ClientOptions options;
  change(options);
  return HttpClient(std::move(options));
}

// The exact list and order of header names matter here: a header added, doubled or dropped by the
// client fails the test.
TEST(HttpClient, AGetAnswersStatusHeadersAndBodyAndThePeerSeesTheHeadersAsSent) {
  ProviderPeer peer;
  PeerReply reply = PeerReply::json(R"({"a":1})", 201);
  // The blanks around the value test trimming: the caller must read "spaced".
  reply.headers.emplace_back("X-Trace", "  spaced  ");
  peer.answer("/v1/thing", reply);
  Request request = get(peer.origin() + "/v1/thing?q=1");
  // The third field marks a header as secret, which matters when a redirect leaves the origin. The
  // empty X-Empty is here because libcurl takes a header line with nothing after the colon as an
  // order to remove that header, so an empty value needs its own handling to be sent.
  request.headers = {{"Accept", "application/json"}, {"X-Empty", ""}, {"Authorization", "Bearer k", true}};

  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"a":1})");
  EXPECT_EQ(response->url, peer.origin() + "/v1/thing?q=1");
  EXPECT_EQ(response->header("content-type"), "application/json");
  EXPECT_EQ(response->header("x-trace"), "spaced");
  EXPECT_FALSE(response->header("x-missing"));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/thing?q=1");
  // Accept was set by the request and so appears once, in the request's place, with no second one
  // from libcurl.
  EXPECT_EQ(requests[0].header_names(), (std::vector<std::string>{"host", "accept", "x-empty", "authorization"}));
  EXPECT_EQ(requests[0].header("x-empty"), "");
  EXPECT_TRUE(requests[0].raw.starts_with("GET /v1/thing?q=1 HTTP/1.1\r\nHost: 127.0.0.1:")) << requests[0].raw;
}

TEST(HttpClient, APostSendsItsBodyWithoutAFormTypeOrAnExpectPause) {
  ProviderPeer peer;
  const std::string body(200000, 'b');  // large enough for libcurl's 100-continue habit
  auto response = HttpClient().send(post(peer.origin() + "/upload", body));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  // Nothing is scripted for /upload, so the peer gives its 404. An HTTP error status still counts
  // as a response; has_value alone does not mean the request succeeded.
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "not found");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  // The complete list proves two absences: no content-type, which libcurl would otherwise set to a
  // form type for a POST, and no expect, which would make the upload wait for a 100 reply.
  EXPECT_EQ(requests[0].header_names(), (std::vector<std::string>{"host", "accept", "content-length"}));
  // The body follows the blank line whole, without chunk framing.
  EXPECT_TRUE(requests[0].raw.ends_with("\r\n\r\n" + body));
}

TEST(HttpClient, TlsWorksWithThePeersCaAndFailsWithoutIt) {
  ProviderPeer peer(PeerTransport::Tls);
  peer.answer("/x", PeerReply::text(200, "secure"));
  // The peer's certificate is accepted because its CA file is given to this client; the default
  // client below has no such file and must refuse the same peer.
  auto trusted = client([&](ClientOptions& o) { o.ca_file = peer.ca_file(); }).send(get(peer.origin() + "/x"));
  ASSERT_TRUE(trusted.has_value()) << trusted.error().text;
  EXPECT_EQ(trusted->body, "secure");

  auto untrusted = HttpClient().send(get(peer.origin() + "/x"));
  ASSERT_FALSE(untrusted.has_value());
  // A failed verification has the same kind as a refused connection, so a caller that needs to
  // tell them apart has just the text.
  EXPECT_EQ(untrusted.error().kind, ErrorKind::Connect) << untrusted.error().text;
  EXPECT_EQ(peer.request_count(), 1u) << "no request crosses an unverified connection";
}

// PEER in url and text stands for the peer's origin, whose port is known only at run time.
struct RefusedCase {
  std::string name;
  std::string url;
  std::vector<Header> headers;
  Schemes schemes;
  std::string text;
};

class RefusedRequests : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRequests, FailBeforeAnythingIsSentAndNeverShowAHeaderValue) {
  ProviderPeer peer;
  const RefusedCase& c = GetParam();
  // Replaces the first PEER: "PEER/v1" becomes the origin followed by "/v1". Texts without it,
  // such as the ftp address, pass through unchanged.
  const auto with_peer = [&](std::string text) {
    if (const auto at = text.find("PEER"); at != std::string::npos) text.replace(at, 4, peer.origin());
    return text;
  };
  const std::string url = with_peer(c.url);
  Request request = get(url);
  request.headers = c.headers;
  auto response = client([&](ClientOptions& o) { o.schemes = c.schemes; }).send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::InvalidRequest);
  EXPECT_EQ(response.error().text, with_peer(c.text));
  EXPECT_EQ(response.error().text.find("sk-secret"), std::string::npos);
  // Counts connections, not requests, so even a connection opened and closed without a request
  // would fail the test.
  EXPECT_EQ(peer.connection_count(), 0u);
}

// A line feed in a value would begin a new header line on the wire, here X-Injected, so the value
// is refused and the error names the header alone. NoScheme fails earlier than OtherScheme: its
// address does not parse, while ftp parses and is then turned down by the scheme rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRequests,
    ::testing::Values(
        RefusedCase{"KeyWithLineFeed", "PEER/v1", {{"Authorization", "Bearer sk-secret\nX-Injected: 1", true}},
                    Schemes::HttpAndHttps, "invalid value for header Authorization"},
        RefusedCase{"KeyWithCarriageReturn", "PEER/v1", {{"x-api-key", "sk-secret\r", true}}, Schemes::HttpAndHttps,
                    "invalid value for header x-api-key"},
        RefusedCase{"NameWithSpace", "PEER/v1", {{"Bad Name", "v"}}, Schemes::HttpAndHttps, "invalid header name"},
        RefusedCase{"OtherScheme", "ftp://127.0.0.1/x", {}, Schemes::HttpAndHttps,
                    "only http and https addresses are used: ftp://127.0.0.1/x"},
        RefusedCase{"PlainWhenHttpsOnly", "PEER/x", {}, Schemes::HttpsOnly, "only https addresses are used: PEER/x"},
        RefusedCase{"NoScheme", "127.0.0.1/v1", {}, Schemes::HttpAndHttps, "invalid URL: Bad scheme"}),
    [](const auto& info) { return info.param.name; });

TEST(HttpClient, AnHttpsOnlyClientNamesTheRefusedAddress) {
  auto response = client([](ClientOptions& o) { o.schemes = Schemes::HttpsOnly; }).send(get("http://127.0.0.1:1/x"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().text, "only https addresses are used: http://127.0.0.1:1/x");
}

TEST(HttpClient, AClosedPortIsAConnectError) {
  std::string origin;
  {
    // The peer goes away at the end of this block and leaves a port where nothing listens. The
    // origin is kept outside the block because it is needed after that.
    ProviderPeer gone;
    origin = gone.origin();
  }
  auto response = HttpClient().send(get(origin + "/x"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::Connect) << response.error().text;
  EXPECT_FALSE(response.error().head);
}

TEST(HttpClient, ARedirectToTheSameOriginIsFollowedWithTheKey) {
  ProviderPeer peer;
  // The relative location is resolved against the address of the request, and the response then
  // reports the final address, not the one first asked for.
  peer.queue("/old", PeerReply::redirect(302, "/new"));
  peer.answer("/new", PeerReply::text(200, "here"));
  Request request = get(peer.origin() + "/old");
  request.headers = {{"Authorization", "Bearer k", true}};
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "here");
  EXPECT_EQ(response->url, peer.origin() + "/new");
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer k");
}

TEST(HttpClient, ARedirectToAnotherOriginIsTheAnswerAndTheOtherPeerHearsNothing) {
  ProviderPeer first;
  ProviderPeer second;
  first.queue("/v1/chat/completions", PeerReply::redirect(302, second.origin() + "/v1/chat/completions"));
  Request request = post(first.origin() + "/v1/chat/completions", "{}");
  request.headers = {{"Authorization", "Bearer sk-secret", true}};
  auto response = HttpClient().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  // A redirect that is not followed comes back as a successful response with its 3xx status, so
  // callers must look at the status before using the body.
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(first.request_count(), 1u);
  EXPECT_EQ(second.connection_count(), 0u);

  // Another port or another scheme on the same host is another origin too.
  first.queue("/a", PeerReply::redirect(307, "https://127.0.0.1:" + std::to_string(first.port()) + "/a"));
  // The location names the plain peer's own port with https. Had the client followed it, the TLS
  // handshake would have failed and given an error in place of the 307.
  auto scheme_change = HttpClient().send(get(first.origin() + "/a"));
  ASSERT_TRUE(scheme_change.has_value());
  EXPECT_EQ(scheme_change->status, 307);
}

TEST(HttpClient, AnAnyOriginClientFollowsAcrossOriginsWithoutTheSecretHeaders) {
  ProviderPeer first;
  ProviderPeer second;
  first.queue("/file", PeerReply::redirect(302, second.origin() + "/cdn/file"));
  second.answer("/cdn/file", PeerReply::text(200, "bytes"));
  Request request = get(first.origin() + "/file");
  request.headers = {{"Authorization", "Bearer sk-secret", true}, {"X-Client", "tavik"}};
  auto response = client([](ClientOptions& o) { o.redirects = Redirects::AnyOrigin; }).send(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->body, "bytes");
  const auto requests = second.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The header marked secret stays behind at the first origin, while the unmarked X-Client travels
  // on.
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_EQ(requests[0].header("x-client"), "tavik");
}

// body_kept covers the Content-Type as well: both go on to the second request or both are dropped.
struct MethodCase {
  unsigned status;
  std::string method;  // of the second request
  bool body_kept;
};

class RedirectMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(RedirectMethods, FollowTheRulesBrowsersFollow) {
  ProviderPeer peer;
  peer.queue("/start", PeerReply::redirect(GetParam().status, "/next"));
  Request request = post(peer.origin() + "/start", "payload");
  request.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(HttpClient().send(request).has_value());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, GetParam().method);
  EXPECT_EQ(requests[1].body, GetParam().body_kept ? "payload" : "");
  // A GET without a body must not carry the type of the body it lost.
  EXPECT_EQ(requests[1].header("content-type").has_value(), GetParam().body_kept);
}

// 301, 302 and 303 turn the POST into a GET; 307 and 308 repeat it with its method and payload.
INSTANTIATE_TEST_SUITE_P(Cases, RedirectMethods,
                         ::testing::Values(MethodCase{301, "GET", false}, MethodCase{302, "GET", false},
                                           MethodCase{303, "GET", false}, MethodCase{307, "POST", true},
                                           MethodCase{308, "POST", true}));

TEST(HttpClient, RedirectsEndAfterTheLimitOrAtOnceWhenNotFollowed) {
  ProviderPeer peer;
  peer.answer("/loop", PeerReply::redirect(302, "/loop"));
  auto looping = client([](ClientOptions& o) { o.max_redirects = 3; }).send(get(peer.origin() + "/loop"));
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error().kind, ErrorKind::TooManyRedirects);
  EXPECT_EQ(looping.error().text, "more than 3 redirects");
  // The first request plus three followed redirects make four; the fourth 302 is the one that
  // breaks the limit and ends in an error.
  EXPECT_EQ(peer.request_count(), 4u);

  // With redirects off the same reply is no error: the caller gets the 302 and its location to act
  // on.
  auto unfollowed = client([](ClientOptions& o) { o.redirects = Redirects::None; }).send(get(peer.origin() + "/loop"));
  ASSERT_TRUE(unfollowed.has_value());
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(unfollowed->header("location"), "/loop");
}

TEST(HttpClient, ABodyPastTheCapFailsWithItsHeadAndTheDefaultCapIs32MiB) {
  ProviderPeer peer;
  peer.answer("/big", PeerReply::text(200, std::string(5000, 'x')));
  peer.answer("/fits", PeerReply::text(200, std::string(1000, 'x')));
  // The cap is inclusive: a body of exactly 1000 bytes passes.
  const HttpClient small = client([](ClientOptions& o) { o.max_body_bytes = 1000; });
  auto fits = small.send(get(peer.origin() + "/fits"));
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->body.size(), 1000u);
  auto big = small.send(get(peer.origin() + "/big"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, ErrorKind::TooLarge);
  EXPECT_EQ(big.error().text, "the reply body is larger than 1000 bytes");
  // The head had arrived before the cap was passed, so the error carries it and the caller can
  // still read the status.
  ASSERT_TRUE(big.error().head);
  EXPECT_EQ(big.error().head->status, 200);

  // 32 * 1024 * 1024 = 33554432. The body below is one byte longer, which pins the default to that
  // exact edge.
  EXPECT_EQ(DEFAULT_MAX_BODY_BYTES, 33554432u);
  peer.answer("/huge", PeerReply::text(200, std::string(DEFAULT_MAX_BODY_BYTES + 1, 'h')));
  auto huge = HttpClient().send(get(peer.origin() + "/huge"));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().kind, ErrorKind::TooLarge);
}

// A host that never completes the handshake is as unreachable as one that
// refuses it: the download queue gives up on both at once.
TEST(HttpClient, AConnectionThatNeverCompletesIsAConnectError) {
  tavik::testing::UnansweredListener silent;
  auto response = client([](ClientOptions& o) { o.limits.connect = 200ms; }).send(get(silent.origin("http") + "/x"));
  ASSERT_FALSE(response.has_value());
  // A time limit ended this attempt, yet the kind is Connect and not Timeout; Timeout is for a
  // peer that was reached and then took too long.
  EXPECT_EQ(response.error().kind, ErrorKind::Connect) << response.error().text;
  EXPECT_FALSE(response.error().head);
}

TEST(HttpClient, EachPhaseHasItsOwnTimeLimit) {
  ProviderPeer peer;
  PeerReply late = PeerReply::text(200, "late");
  late.delay = 5000ms;
  peer.answer("/late", late);
  PeerReply slow = PeerReply::text(200, std::string(40, 's'));
  // 40 bytes in pieces of 2 make 20 pieces, 250 ms apart: close to 5 s in all, far beyond the 300
  // ms limits below, while the head comes early.
  slow.piece_bytes = 2;
  slow.piece_pause = 250ms;
  peer.answer("/slow", slow);

  auto no_head = client([](ClientOptions& o) { o.limits.head = 200ms; }).send(get(peer.origin() + "/late"));
  ASSERT_FALSE(no_head.has_value());
  EXPECT_EQ(no_head.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(no_head.error().text, "no reply within 200 ms");
  EXPECT_FALSE(no_head.error().head);

  // The head limit is set wide so that the body limit is the one to run out. The error has a head
  // here, unlike the one above, because the reply had begun.
  auto slow_body = client([](ClientOptions& o) { o.limits.head = 5000ms, o.limits.body = 300ms; }).send(get(peer.origin() + "/slow"));
  ASSERT_FALSE(slow_body.has_value());
  EXPECT_EQ(slow_body.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(slow_body.error().text, "the reply body did not complete within 300 ms");
  ASSERT_TRUE(slow_body.error().head);
  EXPECT_EQ(slow_body.error().head->status, 200);

  // The total limit spans the whole exchange and has its own text, which tells it from the body
  // limit on the same slow reply.
  auto whole = client([](ClientOptions& o) { o.limits.total = 300ms; }).send(get(peer.origin() + "/slow"));
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().text, "the exchange did not complete within 300 ms");
}

TEST(HttpClient, ACutBodyIsATransferErrorWithItsHead) {
  ProviderPeer peer;
  // A 500 that breaks off after 10 of its 100 bytes: the error is about the transfer, but its head
  // still tells the caller that the server had answered 500.
  PeerReply cut = PeerReply::text(500, std::string(100, 'c'));
  cut.cut_after = 10;
  peer.answer("/cut", cut);
  auto response = HttpClient().send(get(peer.origin() + "/cut"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::Transfer) << response.error().text;
  ASSERT_TRUE(response.error().head);
  EXPECT_EQ(response.error().head->status, 500);
}

TEST(HttpClient, AStreamHandsTheBodyOnInPiecesAndStopsWhenTheSinkSaysSo) {
  ProviderPeer peer;
  PeerReply paced = PeerReply::text(200, "data: one\n\ndata: two\n\n");
  // "data: one\n\n" is 11 bytes, so each piece is one event, and the pause keeps the two from
  // arriving together.
  paced.piece_bytes = 11;
  paced.piece_pause = 20ms;
  peer.answer("/events", paced);
  std::string seen;
  int pieces = 0;
  auto streamed = HttpClient().stream(get(peer.origin() + "/events"), [&](const ResponseHead& head, std::string_view piece) {
    EXPECT_EQ(head.status, 200);
    seen.append(piece);
    ++pieces;
    return true;
  });
  ASSERT_TRUE(streamed.has_value()) << streamed.error().text;
  EXPECT_EQ(seen, "data: one\n\ndata: two\n\n");
  // At least two, not exactly two: the network may split a piece further, so a sink must not take
  // piece borders for event borders.
  EXPECT_GE(pieces, 2);
  // What went to the sink is not gathered a second time in the response.
  EXPECT_TRUE(streamed->body.empty());

  // The sink returns false on its first piece, and the caller sees that as an Aborted error, not
  // as a short success.
  auto stopped = HttpClient().stream(get(peer.origin() + "/events"), [](const ResponseHead&, std::string_view) { return false; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
}

// The watch hears how long a stream has been silent while its host sends
// nothing, with no limit of the client's running out, and can end it.
TEST(HttpClient, AStreamsWatchHearsItsSilenceAndCanEndIt) {
  ProviderPeer peer;
  PeerReply silent = PeerReply::text(200, std::string(1000, 's'));
  // 10 of the 1000 bytes arrive, then nothing more, with the connection left open.
  silent.silent_after = 10;
  peer.answer("/silent", silent);
  std::string seen;
  std::chrono::milliseconds longest{0};
  auto stopped = HttpClient().stream(
      get(peer.origin() + "/silent"),
      [&](const ResponseHead&, std::string_view piece) {
        seen.append(piece);
        return true;
      },
      [&](std::chrono::milliseconds quiet) {
        longest = std::max(longest, quiet);
        // Returning false ends the stream, with the same Aborted kind as a sink that says stop.
        // The watch must be called during the silence itself, since no further piece would come to
        // trigger it.
        return quiet < 1500ms;
      });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
  ASSERT_TRUE(stopped.error().head) << "the body had begun";
  EXPECT_EQ(seen, std::string(10, 's'));
  EXPECT_GE(longest, 1500ms);
}

TEST(HttpClient, OriginsAndTrailingSlashes) {
  // The host is lowercased and the default port written out, so two spellings of one origin
  // compare equal as text.
  EXPECT_EQ(url_origin("https://Example.com/a"), "https://example.com:443");
  EXPECT_EQ(url_origin("http://127.0.0.1:8080/x?y"), "http://127.0.0.1:8080");
  EXPECT_FALSE(url_origin("not a url"));
  EXPECT_EQ(without_trailing_slashes("http://h/v1///"), "http://h/v1");
  EXPECT_EQ(without_trailing_slashes("http://h/v1"), "http://h/v1");
  EXPECT_TRUE(is_valid_header_value("Bearer a\tb"));
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold just "a", which would not test the NUL.
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
}

}  // namespace
}  // namespace tavik::http_client
