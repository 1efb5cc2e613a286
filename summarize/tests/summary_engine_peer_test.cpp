// The summary engine through the real OpenAI-compatible backend, against
// the loopback provider peer: a long meeting in windows, a 429 on the
// first request, and a prose reply the engine asks again about.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "provider_peer.h"
#include "tavik/json/json.h"
#include "tavik/summarize/context_budget.h"
#include "tavik/summarize/summarizer.h"
#include "tavik/summarize/summary_requests.h"
#include "tavik/summarize/transcript_windows.h"
#include "test_text.h"

namespace tavik::summarize {
namespace {

using tavik::testing::PeerReply;
using tavik::testing::ProviderPeer;

// Builds the JSON text a well-behaved model would send back, with one action item. The topic is
// the same in each reply, so the merged summary must list "Budget" once.
std::string reply_json(std::string_view tldr, std::string_view task, std::string_view owner) {
  return json::write(json::Value(json::Object{{"tldr", tldr},
                                              {"action_items", json::Array{json::Object{{"text", task}, {"owner", owner}}}},
                                              {"decisions", json::Array{}},
                                              {"open_questions", json::Array{}},
                                              {"key_topics", json::Array{"Budget"}}}))
      .value();
}

// The user message and the reply limit of a chat-completions request body.
struct SentRequest {
  std::string user;
  std::uint64_t max_tokens = 0;
};

SentRequest sent(const tavik::testing::PeerRequest& request) {
  const json::Value body = json::parse(request.body).value();
  // The user text is taken from the second message, so this relies on the backend sending exactly
  // one message before it.
  const json::Array& messages = body.find("messages")->as_array();
  return SentRequest{messages.at(1).find("content")->as_string(), body.find("max_tokens")->as_u64()};
}

TEST(SummaryEnginePeer, ALongMeetingGoesThroughTheChatBackendInWindows) {
  ProviderPeer peer;
  const std::string path = "/v1/chat/completions";
  // Replies are served in the order they are queued, so this order is the script: a 429, window 1,
  // a prose answer to window 2, the repeated window 2, then window 3.
  peer.queue(path, PeerReply::rate_limited("2"));
  peer.queue(path, PeerReply::chat_completion(reply_json("We approved the budget.", "Send the deck", "Dana")));
  peer.queue(path, PeerReply::chat_completion("Sure! Here is the summary you asked for."));
  peer.queue(path, PeerReply::chat_completion(reply_json("we approved the budget. Lee hires.", "Send the deck to the board", "dana")));
  peer.queue(path, PeerReply::chat_completion(reply_json("Lee hires.", "Book the room", "Lee")));

  std::mutex waits_mutex;
  std::vector<std::chrono::seconds> waits;
  // The callback records the wait instead of sleeping, which keeps the test fast. It holds
  // references to `waits` and its mutex, so both are declared before the summarizer that takes
  // over the transport.
  ChatTransport transport{http_client::HttpClient(), [&](std::chrono::seconds wait) {
                            std::lock_guard lock(waits_mutex);
                            waits.push_back(wait);
                          }};
  const Summarizer summarizer =
      new_openai_summarizer("ollama", peer.origin() + "/v1", std::nullopt, "llama3.1", 8192, std::move(transport));

  MeetingInput input;
  input.session_id = "s-peer";
  input.title = "Planning";
  input.attendees = {{"Ana", true}, {"Lee", false}};
  // Must be computed after the title and attendees are set, since they are part of the overhead.
  // The transcript is still empty here and is not counted.
  const std::uint64_t room = context_budget(8192, summary_prompt_overhead(input, classic_summary_schema())).room;
  // Three turns, each more than half the room: one window each.
  for (int i = 0; i < 3; ++i) {
    std::string turn = "[00:0" + std::to_string(i) + ":00] **Ana**: ";
    // At 60% of the room a turn fits alone, but two turns would need 120%, so no window can hold a
    // pair.
    test_text::grow_to_estimate(turn, room * 6 / 10, 'b');
    input.transcript += turn + "\n";
  }

  auto summary = summarizer.summarize(input, 1767225600);
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  // The repeated sentences are dropped without regard to case, and the first spelling is kept.
  EXPECT_EQ(summary->tldr, "We approved the budget. Lee hires.");
  // Window 2 repeats the first task in longer words with the owner in lower case. The two become
  // one item with the longer text and the owner as first written.
  EXPECT_EQ(summary->action_items, (std::vector<ActionItem>{ActionItem{"Send the deck to the board", "Dana", std::nullopt},
                                                            ActionItem{"Book the room", "Lee", std::nullopt}}));
  EXPECT_EQ(summary->key_topics, std::vector<std::string>{"Budget"});
  EXPECT_EQ(summary->produced_by.provider, "ollama");
  EXPECT_EQ(summary->produced_by.model, "llama3.1");
  EXPECT_EQ(summary->source_inputs_hash, summary_inputs_hash(input, "ollama", "llama3.1"));

  // One entry only: the 429 asks for two seconds, while the repeat after the prose reply does not
  // wait.
  EXPECT_EQ(waits, std::vector<std::chrono::seconds>{std::chrono::seconds(2)});
  const auto requests = peer.requests();
  // Three windows, plus one repeat for the 429 and one for the prose reply. This has to stop the
  // test on a mismatch because the bodies are indexed up to 4 below.
  ASSERT_EQ(requests.size(), 5u);
  std::vector<SentRequest> bodies;
  for (const auto& request : requests) bodies.push_back(sent(request));
  // The reply limit is the engine's reserve for the same context length.
  for (const SentRequest& body : bodies) EXPECT_EQ(body.max_tokens, 2048u);
  EXPECT_EQ(bodies[0].user, bodies[1].user) << "the 429 is waited out and sent again";
  EXPECT_NE(bodies[1].user.find("Transcript part 1 of 3\n"), std::string::npos);
  EXPECT_NE(bodies[2].user.find("Transcript part 2 of 3\n"), std::string::npos);
  // The prose reply is asked again within its window, with the backend's
  // own failure text and the provider's reminder.
  EXPECT_TRUE(bodies[3].user.starts_with(bodies[2].user + "\n\n[Your previous response did not fit the schema (content json: "))
      << bodies[3].user.substr(bodies[2].user.size());
  EXPECT_TRUE(bodies[3].user.ends_with("). " + std::string(CHAT_REMINDER) + "]"));
  EXPECT_NE(bodies[4].user.find("Transcript part 3 of 3\n"), std::string::npos);
}

}  // namespace
}  // namespace tavik::summarize
