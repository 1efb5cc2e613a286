#include "tavik/summarize/chat_transport.h"

#include <gtest/gtest.h>

#include "provider_peer.h"
#include "tavik/testing/captured_log.h"

namespace tavik::summarize {
namespace {

using namespace std::chrono_literals;
using tavik::testing::CapturedLog;
using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;

constexpr const char* PATH = "/v1/chat/completions";

// A transport whose 429 waits are recorded, not slept.
struct RecordedWaits {
  std::vector<std::uint64_t> seconds;
  ChatTransport transport(http_client::ClientOptions options = {}) {
    return ChatTransport{http_client::HttpClient(std::move(options)),
                         [this](std::chrono::seconds wait) { seconds.push_back(static_cast<std::uint64_t>(wait.count())); }};
  }
};

ChatRequestBuilder post_to(std::string url) {
  return [url]() -> std::expected<http_client::Request, http_client::Error> {
    return http_client::Request{http_client::Method::Post, url, {{"Content-Type", "application/json"}}, "{}"};
  };
}

std::vector<std::string> messages_of(const CapturedLog& log, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& record : log.records()) {
    if (record.target == target) out.push_back(record.message);
  }
  return out;
}

struct ErrorTextCase {
  std::uint16_t status;
  std::string body;
  std::string detail;  // what follows "(HTTP n from U)"
  std::string status_text;
};

class ProviderErrorTexts : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(ProviderErrorTexts, NameTheStatusAndQuoteTheTrimmedBody) {
  const ErrorTextCase& c = GetParam();
  EXPECT_EQ(provider_error_text("emit_summary", "https://h/v1/chat/completions", c.status, c.body),
            "emit_summary failed: " + c.status_text + " (HTTP " + std::to_string(c.status) +
                " from https://h/v1/chat/completions)" + c.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderErrorTexts,
    ::testing::Values(
        ErrorTextCase{400, "", "", "the request was rejected — likely an unsupported model or bad parameters"},
        ErrorTextCase{401, "{\"error\":\"bad key\"}", " — {\"error\":\"bad key\"}", "the API key was rejected (unauthorized)"},
        ErrorTextCase{403, "", "", "access was forbidden — the key may lack permission, or the model/region is blocked"},
        ErrorTextCase{404, "  not found \n", " — not found", "the endpoint or model wasn't found — check the base URL and model id"},
        ErrorTextCase{408, "\u3000\t", "", "the provider timed out"},
        ErrorTextCase{413, "", "", "the provider rejected the request — the transcript may be too long for this model"},
        ErrorTextCase{422, "", "", "the provider rejected the request — the transcript may be too long for this model"},
        ErrorTextCase{429, "slow down", " — slow down", "rate limited by the provider — too many requests"},
        ErrorTextCase{500, "", "", "the provider is having trouble (server error) — try again shortly"},
        ErrorTextCase{503, "", "", "the provider is having trouble (server error) — try again shortly"},
        ErrorTextCase{599, "", "", "the provider is having trouble (server error) — try again shortly"},
        ErrorTextCase{402, "", "", "the provider returned an error"},
        ErrorTextCase{409, "", "", "the provider returned an error"},
        ErrorTextCase{451, "", "", "the provider returned an error"},
        ErrorTextCase{302, "", "", "the provider returned an error"}));

TEST(ErrorBodies, AreCutAtFiveHundredCharactersNotBytes) {
  const std::string ascii500(500, 'a');
  EXPECT_EQ(truncate_error_body(ascii500), ascii500);
  EXPECT_EQ(truncate_error_body(ascii500 + "b"), ascii500 + "… (truncated)");
  EXPECT_EQ(truncate_error_body(""), "");

  // 600 characters of two, three and four bytes: the cut falls between
  // characters, never inside one.
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += "é€😀";
  std::string first500;
  for (int i = 0; i < 166; ++i) first500 += "é€😀";
  first500 += "é€";
  EXPECT_EQ(truncate_error_body(mixed), first500 + "… (truncated)");
  EXPECT_EQ(provider_error_text("emit_chapters", "u", 500, mixed),
            "emit_chapters failed: the provider is having trouble (server error) — try again shortly (HTTP 500 from u) — " +
                first500 + "… (truncated)");
}

struct RetryAfterCase {
  std::string name;
  std::optional<std::string> value;
  std::optional<std::uint64_t> seconds;
};

class RetryAfterValues : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterValues, ReadOnlyAsPlainWholeSeconds) {
  http_client::ResponseHead head;
  head.headers.push_back({"Content-Type", "text/plain"});
  if (GetParam().value) head.headers.push_back({"Retry-After", *GetParam().value});
  EXPECT_EQ(parse_retry_after(head), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfterValues,
    ::testing::Values(RetryAfterCase{"Missing", std::nullopt, std::nullopt},
                      RetryAfterCase{"Seconds", "120", 120}, RetryAfterCase{"Zero", "0", 0},
                      RetryAfterCase{"Plus", "+5", 5}, RetryAfterCase{"Fraction", "1.5", std::nullopt},
                      RetryAfterCase{"Negative", "-1", std::nullopt}, RetryAfterCase{"InnerSpace", "1 2", std::nullopt},
                      RetryAfterCase{"HttpDate", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
                      RetryAfterCase{"TwentyDigits", "99999999999999999999", std::nullopt},
                      RetryAfterCase{"LargestValue", "18446744073709551615", 18446744073709551615u},
                      RetryAfterCase{"PlusAlone", "+", std::nullopt}, RetryAfterCase{"Empty", "", std::nullopt},
                      RetryAfterCase{"DoublePlus", "++5", std::nullopt},
                      RetryAfterCase{"ControlByte", "5\x01", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct RateLimitCase {
  std::string name;
  std::vector<std::optional<std::string>> retry_afters;  // one 429 each
  bool then_success;
  std::vector<std::uint64_t> waits;
};

class RateLimits : public ::testing::TestWithParam<RateLimitCase> {};

TEST_P(RateLimits, WaitWarnAndTryAgainAtMostThreeTimes) {
  const RateLimitCase& c = GetParam();
  ProviderPeer peer;
  for (const auto& retry_after : c.retry_afters) peer.queue(PATH, PeerReply::rate_limited(retry_after, "slow down"));
  peer.answer(PATH, PeerReply::chat_completion("{}"));
  CapturedLog log;
  RecordedWaits waits;
  const std::string url = peer.origin() + PATH;
  auto response = post_chat_json("emit_summary", post_to(url), waits.transport());

  EXPECT_EQ(waits.seconds, c.waits);
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < c.waits.size(); ++i) {
    warnings.push_back("chat rate limited (429): waiting " + std::to_string(c.waits[i]) + "s then retry (" +
                       std::to_string(i + 1) + "/4)");
  }
  EXPECT_EQ(messages_of(log, "summarize::http"), warnings);
  const std::size_t answers = std::min<std::size_t>(c.retry_afters.size() + 1, 4);
  EXPECT_EQ(peer.request_count(), answers);
  const auto debug = messages_of(log, "summarize::error");
  ASSERT_EQ(debug.size(), answers);
  EXPECT_EQ(debug.front(), "http emit_summary: POST " + url + " -> " + (c.retry_afters.empty() ? "200" : "429"));
  if (c.then_success) {
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(debug.back(), "http emit_summary: POST " + url + " -> 200");
  } else {
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(map_http_error(response.error(), "emit_summary").to_string(),
              "emit_summary failed: rate limited by the provider — too many requests (HTTP 429 from " + url +
                  ") — slow down");
    EXPECT_EQ(map_http_error(response.error(), "emit_summary"),
              SummarizeError(SummarizeError::Provider{
                  "emit_summary failed: rate limited by the provider — too many requests (HTTP 429 from " + url +
                      ") — slow down",
                  429}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RateLimits,
    ::testing::Values(
        RateLimitCase{"FirstTime", {}, true, {}},
        RateLimitCase{"TwiceThenFine", {std::nullopt, std::nullopt}, true, {2, 4}},
        RateLimitCase{"FourTimes", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false, {2, 4, 8}},
        RateLimitCase{"LongRetryAfterIsCapped", {"120"}, true, {30}},
        RateLimitCase{"ZeroRetriesAtOnce", {"0"}, true, {0}},
        RateLimitCase{"PlusFive", {"+5"}, true, {5}},
        RateLimitCase{"FractionFallsBack", {std::nullopt, "1.5"}, true, {2, 4}},
        RateLimitCase{"NegativeFallsBack", {"-1"}, true, {2}},
        RateLimitCase{"DateFallsBack", {"Wed, 21 Oct 2015 07:28:00 GMT"}, true, {2}},
        RateLimitCase{"TwentyDigitsFallBack", {"99999999999999999999", "7", "99999999999999999999"}, true, {2, 7, 8}},
        RateLimitCase{"FourthWithRetryAfterStillEnds", {"1", "1", "1", "1"}, false, {1, 1, 1}}),
    [](const auto& info) { return info.param.name; });

TEST(ChatExchange, OtherStatusesFailAtOnceWithTheirBody) {
  ProviderPeer peer;
  peer.answer(PATH, PeerReply::json(R"({"error":{"message":"model not found"}})", 404));
  RecordedWaits waits;
  auto response = post_chat_json("emit_chapters", post_to(peer.origin() + PATH), waits.transport());
  ASSERT_FALSE(response.has_value());
  const auto& status = std::get<HttpError::Status>(response.error().kind);
  EXPECT_EQ(status.status, 404);
  EXPECT_EQ(status.url, peer.origin() + PATH);
  EXPECT_EQ(status.body, R"({"error":{"message":"model not found"}})");
  EXPECT_TRUE(waits.seconds.empty());
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST(ChatExchange, AnErrorBodyThatBreaksOffLeavesTheStatusTextAlone) {
  ProviderPeer peer;
  PeerReply cut = PeerReply::text(502, std::string(100, 'x'));
  cut.cut_after = 5;
  peer.answer(PATH, cut);
  RecordedWaits waits;
  auto response = post_chat_json("emit_summary", post_to(peer.origin() + PATH), waits.transport());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(map_http_error(response.error(), "emit_summary").to_string(),
            "emit_summary failed: the provider is having trouble (server error) — try again shortly (HTTP 502 from " +
                peer.origin() + PATH + ")");
}

TEST(ChatExchange, TransportFailuresAreHttpErrorsWithoutRetryOrDebugLine) {
  std::string origin;
  {
    ProviderPeer gone;
    origin = gone.origin();
  }
  CapturedLog log;
  RecordedWaits waits;
  auto refused = post_chat_json("emit_summary", post_to(origin + PATH), waits.transport());
  ASSERT_FALSE(refused.has_value());
  const SummarizeError mapped = map_http_error(refused.error(), "emit_summary");
  EXPECT_TRUE(mapped.is<SummarizeError::Http>());
  EXPECT_TRUE(mapped.to_string().starts_with("http error: ")) << mapped.to_string();

  ProviderPeer slow;
  PeerReply late = PeerReply::chat_completion("{}");
  late.delay = 5000ms;
  slow.answer(PATH, late);
  http_client::ClientOptions hurried;
  hurried.limits.head = 200ms;
  auto timed_out = post_chat_json("emit_summary", post_to(slow.origin() + PATH), waits.transport(hurried));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(map_http_error(timed_out.error(), "emit_summary").to_string(), "http error: no reply within 200 ms");

  EXPECT_TRUE(waits.seconds.empty());
  EXPECT_TRUE(messages_of(log, "summarize::error").empty());
  EXPECT_EQ(slow.request_count(), 1u);
}

TEST(ChatExchange, ASuccessWhoseBodyBreaksOffIsAnHttpError) {
  ProviderPeer peer;
  PeerReply cut = PeerReply::chat_completion("{}");
  cut.cut_after = 10;
  peer.answer(PATH, cut);
  RecordedWaits waits;
  auto response = post_chat_json("emit_summary", post_to(peer.origin() + PATH), waits.transport());
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(map_http_error(response.error(), "emit_summary").is<SummarizeError::Http>());
}

TEST(ChatExchange, ABuilderFailureSendsNothing) {
  RecordedWaits waits;
  int calls = 0;
  auto response = post_chat_json(
      "emit_summary",
      [&]() -> std::expected<http_client::Request, http_client::Error> {
        ++calls;
        return std::unexpected(http_client::Error{http_client::ErrorKind::InvalidRequest, "builder error", std::nullopt});
      },
      waits.transport());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(map_http_error(response.error(), "x").to_string(), "http error: builder error");
  EXPECT_EQ(calls, 1);
}

TEST(ChatExchange, LogLinesCarryNoCredentialOfTheUrl) {
  ProviderPeer peer;
  peer.queue(PATH, PeerReply::text(500, "oops"));
  CapturedLog log;
  RecordedWaits waits;
  const std::string url = "http://user:hunter2@127.0.0.1:" + std::to_string(peer.port()) + PATH;
  auto response = post_chat_json("emit_summary", post_to(url), waits.transport());
  ASSERT_FALSE(response.has_value());
  const std::string text = map_http_error(response.error(), "emit_summary").to_string();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find("hunter2"), std::string::npos) << record.message;
  EXPECT_EQ(messages_of(log, "summarize::error"),
            std::vector<std::string>{"http emit_summary: POST http://127.0.0.1:" + std::to_string(peer.port()) + PATH +
                                     " -> 500"});
}

}  // namespace
}  // namespace tavik::summarize
