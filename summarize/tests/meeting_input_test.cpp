/*
 * Pins the bytes from which a summary's input hash is made, and the hash itself, for a filled and
 * an empty meeting. One sample meeting serves as the base: the tests change one input at a time
 * and compare the new hash with the old, which shows what counts as a change. Tag order gets its
 * own checks, since tags are sorted before they are written.
 */
#include "tavik/summarize/meeting_input.h"

#include <gtest/gtest.h>

namespace tavik::summarize {
namespace {

using namespace std::string_literals;

// The tags are out of order and use the name "b" twice on purpose, so that both the sorting and
// the treatment of equal names show in the bytes.
MeetingInput sample() {
  MeetingInput input;
  input.title = "Weekly";
  input.attendees = {{"Ana", true}, {"Ben", false}};
  input.transcript = "[00:00:05] Ana: Hello";
  input.notes = "n1";
  input.tags = {{"b", "dir b", "term"}, {"a", "", ""}, {"b", "second", ""}};
  input.output = OutputShape::Sectioned;
  input.style_directive = "Be brief.";
  return input;
}

// Both goldens were computed outside the program, with printf and sha256sum
// over the documented bytes.
TEST(SummaryInputsHash, MatchesTheGoldenOfTheDocumentedBytes) {
  // Sections are separated by zero bytes, so the expected text needs the s suffix; as a plain
  // literal it would end at the first one. Each tag is written as name=directive#terminology; and
  // keeps its marks when both texts are empty, as in "a=#;".
  EXPECT_EQ(summary_inputs_bytes(sample(), "openai", "gpt-4o-mini"),
            "transcript:[00:00:05] Ana: Hello\0notes:n1\0tags:a=#;b=dir b#term;b=second#;\0style_envelope:sectioned\0"
            "style_directive:Be brief.\0provider:openai\0model:gpt-4o-mini"s);
  EXPECT_EQ(summary_inputs_hash(sample(), "openai", "gpt-4o-mini"),
            "aef73ee56f76e0f006decdc98e206685835baf1098c9bf571fe6bad5426f3922");

  // Empty sections keep their labels, and a default MeetingInput has the classic shape.
  const MeetingInput empty;
  EXPECT_EQ(summary_inputs_bytes(empty, "ollama", "llama3.1"),
            "transcript:\0notes:\0tags:\0style_envelope:classic\0style_directive:\0provider:ollama\0model:llama3.1"s);
  EXPECT_EQ(summary_inputs_hash(empty, "ollama", "llama3.1"),
            "dcb75f2d53bc027b668e710eff563341a5044ae45847db7580fe77a05b5f5283");
}

TEST(SummaryInputsHash, ChangesWithEveryInputButSessionTitleAndAttendees) {
  const std::string base = summary_inputs_hash(sample(), "openai", "gpt-4o-mini");
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);

  MeetingInput reordered = sample();
  // Just "a" moves; the two "b" tags stay in their relative order, so the sorted list is the same
  // as before.
  reordered.tags = {{"a", "", ""}, {"b", "dir b", "term"}, {"b", "second", ""}};
  EXPECT_EQ(summary_inputs_hash(reordered, "openai", "gpt-4o-mini"), base) << "tags sort by name";

  MeetingInput same_names_swapped = sample();
  // Here the two "b" tags trade places. The sort is stable, so the swap reaches the bytes and
  // changes the hash.
  same_names_swapped.tags = {{"b", "second", ""}, {"a", "", ""}, {"b", "dir b", "term"}};
  EXPECT_NE(summary_inputs_hash(same_names_swapped, "openai", "gpt-4o-mini"), base) << "equal names keep their order";

  MeetingInput retitled = sample();
  retitled.title = "Other";
  retitled.attendees = {{"Cy", false}};
  retitled.session_id = "other-session";
  EXPECT_EQ(summary_inputs_hash(retitled, "openai", "gpt-4o-mini"), base);

  EXPECT_NE(summary_inputs_hash(sample(), "groq", "gpt-4o-mini"), base);
  EXPECT_NE(summary_inputs_hash(sample(), "openai", "gpt-4o"), base);
  MeetingInput classic = sample();
  classic.output = OutputShape::Classic;
  EXPECT_NE(summary_inputs_hash(classic, "openai", "gpt-4o-mini"), base);
  MeetingInput spaced = sample();
  spaced.notes = "n1 ";
  EXPECT_NE(summary_inputs_hash(spaced, "openai", "gpt-4o-mini"), base) << "nothing is trimmed";
  MeetingInput edited = sample();
  edited.tags[0].terminology = "terms";
  EXPECT_NE(summary_inputs_hash(edited, "openai", "gpt-4o-mini"), base);
}

// Order goes by byte value: Z is 0x5A, a is 0x61 and é begins with 0xC3. A sort that ignored case
// or followed a locale would place Z or é elsewhere and change stored hashes. "a" comes before
// "ab" as its prefix.
TEST(SummaryInputsHash, SortsTagNamesByBytes) {
  MeetingInput input;
  input.tags = {{"é", "", ""}, {"ab", "", ""}, {"Z", "", ""}, {"a", "", ""}};
  const std::string bytes = summary_inputs_bytes(input, "p", "m");
  EXPECT_NE(bytes.find("tags:Z=#;a=#;ab=#;é=#;"), std::string::npos) << bytes;
}

}  // namespace
}  // namespace tavik::summarize
