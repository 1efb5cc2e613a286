/*
 * Drives the summary engine with a scripted backend and checks what it sends and what it makes of
 * the replies. From the model's context length the engine works out the room left for transcript
 * text, then sends one request, cuts the transcript into windows, or refuses before sending
 * anything. The helpers build inputs whose estimated size is exact to the token, so the tests can
 * sit right on those borders. Later tests follow the replies: window results are folded into one
 * record, clipped, validated and rendered as markdown, and a failing window ends the run.
 */
#include "tavik/summarize/summary_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "scripted_backend.h"
#include "tavik/json/json.h"
#include "tavik/summarize/meeting_prompt.h"
#include "tavik/summarize/summarizer.h"
#include "tavik/summarize/summary_markdown.h"
#include "tavik/summarize/summary_requests.h"
#include "tavik/summarize/transcript_windows.h"
#include "tavik/summarize/window_fold.h"
#include "test_text.h"

namespace tavik::summarize {
namespace {

using summarize::testing::ScriptedBackend;
using test_text::repeat;

// A reply that passes validation on the first try, so each window costs exactly one request.
constexpr std::string_view VALID =
    R"({"tldr":"We met.","action_items":[{"text":"Send the deck","owner":"Dana"}],"decisions":["Ship it"],"open_questions":[],"key_topics":["Budget"]})";
// Fixed, so that whole records can be compared for equality.
constexpr std::int64_t NOW = 1767225600;

// Title, attendees, a tag, a style and notes: a fixed part of 1169
// estimated tokens with the classic schema (see SummaryOverhead).
MeetingInput meeting() {
  MeetingInput input;
  input.session_id = "2026-01-01_0900";
  input.title = "Weekly sync";
  input.attendees = {{"Ana", true}, {"Ben", false}};
  input.tags = {{"budget", "Focus on numbers.", ""}};
  input.style_directive = "Be brief.";
  input.notes = "Call Ben.";
  return input;
}

// A bare input (1114 fixed tokens) with notes grown until its fixed part
// costs exactly `overhead`.
MeetingInput meeting_with_overhead(std::uint64_t overhead) {
  // One letter at a time, because a bigger step could jump past the target. The check below also
  // catches a target under the bare input's 1114 tokens, where the loop never runs.
  MeetingInput input;
  while (summary_prompt_overhead(input, classic_summary_schema()) < overhead) input.notes += "n";
  EXPECT_EQ(summary_prompt_overhead(input, classic_summary_schema()), overhead);
  return input;
}

// Room for transcript text, worked out here apart from the engine:
// ⌊9C/10⌋ − clamp(⌊C/4⌋, 1536, 8192) − overhead, never below 0.
std::uint64_t room_for(std::uint32_t context, std::uint64_t overhead) {
  // Widened to 64 bits before multiplying, so a large context length cannot overflow. For 4096 and
  // an overhead of 1169: usable 3686, reserve 1536, room 981.
  const std::uint64_t usable = std::uint64_t{context} * 9 / 10;
  const std::uint64_t reserve = std::clamp<std::uint64_t>(context / 4, 1536, 8192);
  // The values are unsigned, so a plain subtraction would wrap to a huge room when the context is
  // too small.
  return usable > reserve + overhead ? usable - reserve - overhead : 0;
}

// Gives each turn its own time, seven seconds apart: turn 10 is at 70 seconds and becomes
// [00:01:10].
std::string stamp(std::size_t i) {
  const std::size_t seconds = i * 7;
  const auto two = [](std::size_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return "[" + two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60) + "]";
}

// Turns of about 100 estimated tokens, the last grown until the whole
// transcript is estimated at exactly `tokens`.
std::string transcript_of(std::uint64_t tokens) {
  std::string transcript;
  std::size_t turn = 0;
  // The margin of 110 is a little more than one full turn, so the loop stops before it can pass
  // the target and leaves space for the last turn.
  while (estimate_tokens(transcript) + 110 < tokens) {
    transcript += stamp(turn) + (turn % 2 ? " **Ben**: " : " **Ana**: ") + repeat("budget ", 39) + "budget\n";
    ++turn;
  }
  // The last turn gets no line break at its end. `outcome` joins windows with single line breaks,
  // so a trailing one would be missing from the rebuilt text.
  transcript += stamp(turn) + " **Ana**: ";
  test_text::grow_to_estimate(transcript, tokens);
  EXPECT_EQ(estimate_tokens(transcript), tokens);
  return transcript;
}

// The full refusal text. `needed` is the sum of overhead, reply reserve and the least transcript
// space the engine asks for, which the callers add up themselves.
std::string too_small(std::uint32_t context, std::uint64_t needed) {
  return "the model's context length (" + std::to_string(context) +
         " tokens) is too small for a summary request: about " + std::to_string(needed) +
         " tokens are needed. Raise the context length in the provider's settings.";
}

// "one", "windows N" or the error text, with every prompt checked against
// the transcript it carries.
std::string outcome(const ScriptedBackend& backend, const MeetingInput& input, std::optional<std::uint32_t> context) {
  auto summary = summarize_session(backend, "ollama", "llama3.1", input, NOW, context, CHAT_REMINDER);
  if (!summary) return summary.error().to_string();
  const auto requests = backend.requests();
  // A single request counts as "one" only if it has no part line. A lone window sent as part 1 of
  // 1 takes the path below and gives "windows 1".
  if (requests.size() == 1 && requests[0].user == build_meeting_prompt(input, std::nullopt)) return "one";
  std::string carried;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string& user = requests[i].user;
    // Expects request i to carry part i + 1, so it only suits runs where no window is asked twice;
    // a repeat would shift the numbers.
    const std::string part = "Transcript part " + std::to_string(i + 1) + " of " + std::to_string(requests.size()) + "\n";
    if (user.find(part) == std::string::npos) return "missing part line in request " + std::to_string(i + 1);
    // 13 is the length of the opening tag with its line break. The 15 characters taken off below
    // are what follows the transcript, which must therefore be the last thing in the prompt.
    const std::size_t open = user.find("<transcript>\n") + 13;
    carried += (carried.empty() ? "" : "\n") + user.substr(open, user.size() - open - 15);
  }
  // Joining the windows must give back the whole transcript, so nothing may be dropped, repeated
  // or reordered between them.
  if (carried != input.transcript) return "windows lose or repeat text";
  return "windows " + std::to_string(requests.size());
}

struct ContextCase {
  std::string name;
  std::optional<std::uint32_t> context;
  std::int64_t transcript_vs_room;  // tokens above (or below) the room
  std::string expected;
};

class EngineContexts : public ::testing::TestWithParam<ContextCase> {};

// What `meeting()` costs before any transcript. The test asserts it first, so a change in the
// prompt wording shows up there and not as a puzzling window count.
constexpr std::uint64_t OVERHEAD = 1169;

TEST_P(EngineContexts, SendOneRequestWindowsOrRefuse) {
  const ContextCase& c = GetParam();
  MeetingInput input = meeting();
  ASSERT_EQ(summary_prompt_overhead(input, classic_summary_schema()), OVERHEAD);
  // Without a context length there is no room to compute; 30000 stands in as a transcript size
  // that must still go out in one request.
  const std::uint64_t room = c.context ? room_for(*c.context, OVERHEAD) : 30000;
  input.transcript = transcript_of(room + c.transcript_vs_room);
  ScriptedBackend backend;
  backend.always_json(VALID);
  EXPECT_EQ(outcome(backend, input, c.context), c.expected);
}

// The refusals at 2048 and 4096 both name 1169 + 1536 + 1000 = 3705 tokens, which is more than the
// usable 1843 and 3686. At 8192 the transcript is 3 × 4155 = 12465 tokens, yet it takes four
// windows, since whole turns do not fill a window exactly.
INSTANTIATE_TEST_SUITE_P(
    Contexts, EngineContexts,
    ::testing::Values(
        ContextCase{"AbsentSendsEverything", std::nullopt, 0, "one"},
        // usable 1843, reserve 1536: no room at all.
        ContextCase{"C2048", 2048, 10, too_small(2048, OVERHEAD + 1536 + 1000)},
        // usable 3686, reserve 1536: room 981 holds a short meeting, but is
        // too little to cut windows from.
        ContextCase{"C4096Fits", 4096, 0, "one"},
        ContextCase{"C4096TooSmallForWindows", 4096, 1, too_small(4096, OVERHEAD + 1536 + 1000)},
        // Reserve 1536 and 1537: both leave room 2827.
        ContextCase{"C6147AtTheRoom", 6147, 0, "one"}, ContextCase{"C6148OverTheRoom", 6148, 1, "windows 2"},
        // usable 7372, reserve 2048, room 4155.
        ContextCase{"C8192", 8192, 2 * 4155, "windows 4"},
        // usable 29491, reserve at its cap of 8192.
        ContextCase{"C32768AtTheRoom", 32768, 0, "one"}, ContextCase{"C32768OverTheRoom", 32768, 1, "windows 2"}),
    [](const auto& info) { return info.param.name; });

TEST(SummaryEngine, ARoomOf1000IsCutIntoWindowsAndOf999Refused) {
  // With 4096 the usable 3686 less the reserve 1536 leaves 2150, so these overheads give rooms of
  // 1000 and 999. At 1151 the needed sum is 3687, just one token over what is usable.
  for (const std::uint64_t overhead : {1150u, 1151u}) {
    MeetingInput input = meeting_with_overhead(overhead);
    const std::uint64_t room = room_for(4096, overhead);
    ASSERT_EQ(room, 2150 - overhead);
    input.transcript = transcript_of(room + 1);
    ScriptedBackend backend;
    backend.always_json(VALID);
    EXPECT_EQ(outcome(backend, input, 4096), room == 1000 ? "windows 2" : too_small(4096, overhead + 1536 + 1000));
  }
}

TEST(SummaryEngine, TheRefusalNamesWhatTheRequestWouldNeed) {
  // 1800 + 1536 + 1000 gives the 4336 in the message. The usable part of 2048 is 1843, so the room
  // is 0 and even this short transcript does not fit.
  MeetingInput input = meeting_with_overhead(1800);
  input.transcript = "[00:00:01] **Ana**: Hi.";
  ScriptedBackend backend;
  EXPECT_EQ(outcome(backend, input, 2048),
            "the model's context length (2048 tokens) is too small for a summary request: about 4336 tokens are "
            "needed. Raise the context length in the provider's settings.");
  EXPECT_EQ(backend.request_count(), 0u);
  // An empty transcript never passes the room, even a room of 0.
  input.transcript.clear();
  // Nothing was sent before this point, so the same backend can be reused and `outcome` still sees
  // a single request.
  backend.always_json(VALID);
  EXPECT_EQ(outcome(backend, input, 2048), "one");
}

TEST(SummaryEngine, ATranscriptTooLongForOneRequestWithoutATurnIsRefusedWithItsOwnSize) {
  MeetingInput input = meeting();
  // Headings and italic notes hold no turn, so there is no place to cut and no window to send.
  input.transcript = repeat("# Agenda heading\n_an italic note_\n", 400);
  const std::uint64_t transcript = estimate_tokens(input.transcript);
  ASSERT_GT(transcript, room_for(8192, OVERHEAD));
  ScriptedBackend backend;
  backend.always_json(VALID);
  // The needed size counts the whole transcript here and not the minimum of 1000, since it would
  // have to go out in one piece.
  EXPECT_EQ(outcome(backend, input, 8192), too_small(8192, OVERHEAD + 2048 + transcript));
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST(SummaryEngine, OneWindowIsPartOneOfOneAndIsNotFolded) {
  MeetingInput input = meeting();
  // The headings count in the estimate but hold no turn.
  input.transcript = "[00:00:01] **Ana**: Hello.\n" + repeat("# Agenda heading\n", 2000);
  ScriptedBackend backend;
  // A fold would drop the repeated sentence and the "None" decision. Both must survive below,
  // which shows that the single result skipped the fold.
  backend.then_json(R"({"tldr":"We met. we met.","action_items":[],"decisions":["None"],"open_questions":[],"key_topics":[]})");
  auto summary = summarize_session(backend, "ollama", "llama3.1", input, NOW, 8192, CHAT_REMINDER);
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  MeetingInput window = input;
  // The window holds the turn alone; the headings and the line break after the turn are gone.
  window.transcript = "[00:00:01] **Ana**: Hello.";
  EXPECT_EQ(requests[0].user, build_meeting_prompt(window, PartInfo{1, 1}));
  EXPECT_EQ(summary->tldr, "We met. we met.");
  EXPECT_EQ(summary->decisions, std::vector<std::string>{"None"});
}

TEST(SummaryEngine, FiveWindowsWhereTheThirdFailsStopThere) {
  MeetingInput input = meeting();
  // Four full rooms plus 10 tokens cannot fit in four windows, so a fifth is needed. The probe run
  // confirms the count before the failure is scripted.
  input.transcript = transcript_of(4 * room_for(8192, OVERHEAD) + 10);
  ScriptedBackend probe;
  probe.always_json(VALID);
  ASSERT_EQ(outcome(probe, input, 8192), "windows 5");

  ScriptedBackend backend;
  // Valid replies follow the failure, so an engine that carried on would succeed. The error and
  // the count of three requests show that it stops, and that the two finished windows are not
  // returned as a partial summary.
  backend.then_json(VALID).then_json(VALID).then_fail(SummarizeError::Http{"connection reset"}).always_json(VALID);
  auto summary = summarize_session(backend, "ollama", "llama3.1", input, NOW, 8192, CHAT_REMINDER);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().to_string(), "http error: connection reset");
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].user.find("Transcript part 3 of 5\n"), std::string::npos);
}

TEST(SummaryEngine, AWindowsReAskStaysWithinThatWindow) {
  MeetingInput input = meeting();
  input.transcript = transcript_of(room_for(8192, OVERHEAD) + 1);
  ScriptedBackend backend;
  // The first reply does not fit the schema and is asked again. That makes three requests for two
  // windows: part 1, part 1 with the reminder, then part 2.
  backend.then_json(R"({"summary":"no"})").then_json(VALID).then_json(VALID);
  ASSERT_TRUE(summarize_session(backend, "ollama", "llama3.1", input, NOW, 8192, CHAT_REMINDER).has_value());
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].user.find("Transcript part 1 of 2\n"), std::string::npos);
  EXPECT_TRUE(requests[1].user.ends_with(std::string(CHAT_REMINDER) + "]"));
  EXPECT_NE(requests[2].user.find("Transcript part 2 of 2\n"), std::string::npos);
}

TEST(SummaryEngine, FoldsWindowResultsIntoOneRecord) {
  MeetingInput input = meeting();
  // Two rooms plus 500 tokens gives three windows, one for each scripted reply.
  input.transcript = transcript_of(2 * room_for(8192, OVERHEAD) + 500);
  ScriptedBackend backend;
  backend
      .then_json(R"({"tldr":"We approved the budget. Dana joins.","action_items":[{"text":"Send the deck","owner":"Dana"}],)"
                 R"("decisions":["Budget approved."],"open_questions":["Who hires?"],"key_topics":["Budget"]})")
      .then_json(R"({"tldr":"we approved the budget","action_items":[{"text":"Send the deck to the board","owner":"dana","due":"Friday"}],)"
                 R"("decisions":["Budget approved for Q3.","None"],"open_questions":[],"key_topics":["budget","Hiring"]})")
      .then_json(R"({"tldr":"Lee will hire.","action_items":"No action items","decisions":"N/A","open_questions":[],"key_topics":[]})");
  auto summary = summarize_session(backend, "ollama", "llama3.1", input, NOW, 8192, CHAT_REMINDER);
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  ASSERT_EQ(backend.request_count(), 3u);

  SummaryStructured folded;
  // The second reply's sentence is the first one in other case and without its full stop, so it is
  // dropped; the new sentences keep their order.
  folded.tldr = "We approved the budget. Dana joins. Lee will hire.";
  // The two deck items become one: the longer text, the first spelling of the owner, and the due
  // date that only the second has.
  folded.action_items = {ActionItem{"Send the deck to the board", "Dana", "Friday"}};
  // The longer decision replaces the shorter one that says the same, and the fillers "None" and
  // "N/A" disappear. The third reply gives plain text where lists belong, which is read as having
  // no items and is not asked again.
  folded.decisions = {"Budget approved for Q3."};
  folded.open_questions = {"Who hires?"};
  folded.key_topics = {"Budget", "Hiring"};
  // The hash covers the whole input, not a single window's share of it.
  const SessionSummary expected =
      new_session_summary("2026-01-01_0900", "ollama", "llama3.1", NOW, summary_inputs_hash(input, "ollama", "llama3.1"),
                          folded, render_summary_markdown(folded, std::string("Weekly sync")));
  EXPECT_EQ(*summary, expected);
  EXPECT_EQ(summary->v, 2u);
  EXPECT_EQ(summary->turn_count, 0u);
  EXPECT_FALSE(summary->language.has_value());
  EXPECT_FALSE(summary->user_edited);
  EXPECT_TRUE(summary->chapters.empty() && summary->skipped.empty());
  EXPECT_EQ(summary->produced_by.device, "");
  EXPECT_TRUE(summary->markdown.starts_with("# Weekly sync\n"));
}

TEST(SummaryEngine, AFoldThatComesOutEmptyFailsValidationWithoutAskingAgain) {
  MeetingInput input = meeting();
  input.transcript = transcript_of(room_for(8192, OVERHEAD) + 1);
  ScriptedBackend backend;
  // Each window's reply passes on its own because its lists are not empty. The fold then removes
  // "None" and "N/A", and nothing is left.
  backend.always_json(R"({"tldr":"","action_items":[],"decisions":["None"],"open_questions":["N/A"],"key_topics":[]})");
  auto summary = summarize_session(backend, "ollama", "llama3.1", input, NOW, 8192, CHAT_REMINDER);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().to_string(), "model output failed validation after retries: summary is empty");
  // One request per window. The message speaks of retries, but no further request follows a fold
  // that fails.
  EXPECT_EQ(backend.request_count(), 2u);
}

TEST(SummaryEngine, AFoldOfMoreThanFiftyActionItemsIsClippedNotRefused) {
  MeetingInput input = meeting();
  input.transcript = transcript_of(room_for(8192, OVERHEAD) + 1);
  // Thirty distinct items per window, none alike across windows.
  const auto reply = [](std::string_view topic) {
    // Item 3 of "alpha" reads "Item alpha3 alphax3". The texts must differ this much, or the fold
    // would merge items and the total would not reach 60.
    std::string items;
    for (int i = 0; i < 30; ++i) {
      const std::string n = std::to_string(i);
      items += std::string(i ? "," : "") + R"({"text":"Item )" + std::string(topic) + n + " " + std::string(topic) + "x" + n +
               R"("})";
    }
    return R"({"tldr":"Work.","action_items":[)" + items + R"(],"decisions":[],"open_questions":[],"key_topics":[]})";
  };
  ScriptedBackend backend;
  backend.then_json(reply("alpha")).then_json(reply("omega"));
  auto summary = summarize_session(backend, "ollama", "llama3.1", input, NOW, 8192, CHAT_REMINDER);
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  // 30 + 30 = 60 items after the fold, cut to the limit of 50 before validation can refuse them.
  EXPECT_EQ(summary->action_items.size(), 50u);
  EXPECT_EQ(backend.request_count(), 2u);
}

TEST(SummaryEngine, SectionedOutputKeepsItsSectionsOnlyInTheMarkdown) {
  MeetingInput input = meeting();
  input.output = OutputShape::Sectioned;
  input.transcript = "[00:00:01] **Ana**: Let's go.";
  ScriptedBackend backend;
  // The null owner must come out as an absent owner, not as text.
  backend.then_json(R"({"exec_summary":"You led the review.","sections":[{"heading":"Strengths","bullets":true,"content":["Clear asks"]}],)"
                    R"("action_items":[{"text":"Follow up","owner":null}]})");
  auto summary = summarize_session(backend, "anthropic", "claude", input, NOW, std::nullopt, ANTHROPIC_REMINDER);
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  ASSERT_EQ(backend.request_count(), 1u);
  EXPECT_EQ(backend.requests()[0].schema, summary_output_schema());
  // The record has no field for sections, so the executive summary takes the place of `tldr`, the
  // action items are copied, and the other lists stay empty.
  EXPECT_EQ(summary->tldr, "You led the review.");
  EXPECT_EQ(summary->action_items, (std::vector<ActionItem>{ActionItem{"Follow up", std::nullopt, std::nullopt}}));
  EXPECT_TRUE(summary->decisions.empty() && summary->open_questions.empty() && summary->key_topics.empty());
  EXPECT_EQ(summary->markdown,
            render_sections_markdown(SectionedSummary{"You led the review.", {Section{"Strengths", true, {"Clear asks"}}},
                                                      {ActionItem{"Follow up", std::nullopt, std::nullopt}}},
                                     std::string("Weekly sync")));
  EXPECT_NE(summary->markdown.find("Clear asks"), std::string::npos);
  EXPECT_EQ(summary->source_inputs_hash, summary_inputs_hash(input, "anthropic", "claude"));
}

TEST(SummaryEngine, WithoutATitleTheMarkdownHasNoHeading) {
  MeetingInput input = meeting();
  input.title.reset();
  input.transcript = "[00:00:01] **Ana**: Hi.";
  ScriptedBackend backend;
  backend.then_json(VALID);
  auto summary = summarize_session(backend, "ollama", "llama3.1", input, NOW, std::nullopt, CHAT_REMINDER);
  ASSERT_TRUE(summary.has_value());
  // The markdown opens directly with the lead text, and the prompt leaves out its "Title:" line as
  // well.
  EXPECT_TRUE(summary->markdown.starts_with("**TL;DR.** We met."));
  EXPECT_EQ(backend.requests()[0].user.find("Title:"), std::string::npos);
}

}  // namespace
}  // namespace tavik::summarize
