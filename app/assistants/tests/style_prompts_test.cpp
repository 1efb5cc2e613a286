// The style prompts file: seeding, the merge with the built-in catalogue,
// the standard prompt's edit that survives, a broken file set aside, and
// the commands' refusals that leave the file as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tavik/assistants/style_prompts.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/json/json.h"
#include "tavik/summarize/builtin_style_prompts.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::assistants {
namespace {

using summarize::Prompt;
using summarize::PromptOutput;

// Binary mode keeps line ends as they are stored, which the byte-for-byte comparisons below rely
// on.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ids(const std::vector<Prompt>& prompts) {
  std::vector<std::string> out;
  for (const auto& p : prompts) out.push_back(p.id);
  return out;
}

// Writes just the prompts key, without the schema_version that a seeded file has. The merge cases
// that expect no rewrite thus show that such a file is accepted as it stands.
std::string file_with(const std::vector<Prompt>& prompts) {
  json::Writer writer;
  writer.begin_object();
  writer.key("prompts");
  writer.begin_array();
  for (const auto& p : prompts) json::write_to(writer, p);
  writer.end_array();
  writer.end_object();
  return writer.take_text();
}

// The order counts, since the tests compare whole id lists; the standard prompt comes first.
const std::vector<std::string> CATALOGUE = {"builtin:tavik", "builtin:zoom",       "builtin:otter",
                                            "builtin:pm",    "builtin:consultant", "builtin:teamlead"};

class StylePrompts : public ::testing::Test {
 protected:
  StylePrompts() : m_state(foundation::new_app_state(m_profile.path())) {}
  // Replaces the prompts file directly, past the save commands, so a test can put in content that
  // those would refuse.
  void store(const std::string& text) {
    std::ofstream(prompts_path(m_profile.path()), std::ios::binary) << text;
    // A rewrite within one clock tick must still be seen.
    std::filesystem::last_write_time(prompts_path(m_profile.path()),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++m_tick));
  }
  tavik::testing::TempDir m_profile;
  std::shared_ptr<foundation::AppState> m_state;
  // Grows with each store, so the stamps run one second ahead, then two, and two writes in a row
  // do not share a time.
  int m_tick = 0;
};

TEST_F(StylePrompts, AFreshProfileIsSeededWithTheCatalogue) {
  auto prompts = load_prompts(m_profile.path());
  ASSERT_TRUE(prompts);
  EXPECT_EQ(ids(*prompts), CATALOGUE);
  const std::string text = slurp(prompts_path(m_profile.path()));
  // Pins the key order and the two-space indent of the seeded file, not just its content.
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"prompts\": [\n    {\n      \"id\": \"builtin:tavik\""));
  EXPECT_FALSE(text.ends_with("\n"));
}

// One stored file and what loading it must give. A name that begins with "Full" also changes the
// input: the built-ins missing from stored are added to the file.
struct MergeCase {
  std::string name;
  std::vector<Prompt> stored;
  // The expected ids after the merge, in order.
  std::vector<std::string> ids;
  std::string tavik_directive;  // expected; empty: the catalogue's
  // Whether the load must change the bytes of the file on disk.
  bool rewritten;
};

class Merges : public StylePrompts, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merges, FollowTheCatalogue) {
  const auto& c = GetParam();
  // Taken from the built-in catalogue, so a change to a built-in directive needs no change here.
  const std::vector<Prompt> full = [] {
    std::vector<Prompt> out;
    for (const auto& s : summarize::builtin_style_prompts()) out.push_back({s.id, s.name, s.output, s.directive_md, true});
    return out;
  }();
  std::vector<Prompt> stored = c.stored;
  // Cases that list only changes get the untouched built-ins after them.
  for (const auto& p : full) {
    // The prefix of the case's name acts as a switch, so renaming a case can change the file it
    // tests. Prompts the case lists itself are not added twice.
    if (std::ranges::none_of(stored, [&](const Prompt& s) { return s.id == p.id; }) && c.name.starts_with("Full")) {
      stored.push_back(p);
    }
  }
  const std::string text = file_with(stored);
  store(text);
  auto prompts = load_prompts(m_profile.path());
  ASSERT_TRUE(prompts) << foundation::display_app_error(prompts.error());
  EXPECT_EQ(ids(*prompts), c.ids);
  // Both full[0] and the first loaded prompt are the standard one, because each expected id list
  // starts with "builtin:tavik".
  const std::string expected = c.tavik_directive.empty() ? full[0].directive_md : c.tavik_directive;
  EXPECT_EQ(prompts->front().directive_md, expected);
  EXPECT_EQ(slurp(prompts_path(m_profile.path())) != text, c.rewritten);
}

const std::string FORTY = std::string(40, 'x');
// 43 characters in all, but 39 without the padding. The case that uses it expects the catalogue's
// text back, so the length is measured after trimming.
const std::string THIRTY_NINE_PADDED = "  " + std::string(39, 'y') + "  ";

// In each case the standard prompt ends up first. OneUserPrompt lacks all built-ins, so the other
// five follow u1. A changed built-in such as otter keeps its place but has the file rewritten. For
// the standard prompt, a directive of 40 characters survives and one of 39 gives way to the
// catalogue's. The unknown "builtin:old" is stored ahead of the standard prompt, yet the file
// stays as it is: moving the standard prompt to the front is not by itself a reason to rewrite.
INSTANTIATE_TEST_SUITE_P(
    Cases, Merges,
    ::testing::Values(
        MergeCase{"OneUserPrompt", {{"u1", "Mine", PromptOutput::Sectioned, "d", false}},
                  {"builtin:tavik", "u1", "builtin:zoom", "builtin:otter", "builtin:pm", "builtin:consultant",
                   "builtin:teamlead"},
                  "", true},
        MergeCase{"FullOtterChanged", {{"builtin:otter", "Renamed", PromptOutput::Classic, "changed", true}},
                  {"builtin:tavik", "builtin:otter", "builtin:zoom", "builtin:pm", "builtin:consultant",
                   "builtin:teamlead"},
                  "", true},
        MergeCase{"FullTavikFortyKept", {{"builtin:tavik", "Tavik Summarizer", PromptOutput::Classic, FORTY, true}},
                  CATALOGUE, FORTY, false},
        MergeCase{"FullTavikThirtyNineReplaced",
                  {{"builtin:tavik", "Tavik Summarizer", PromptOutput::Classic, THIRTY_NINE_PADDED, true}}, CATALOGUE,
                  "", true},
        MergeCase{"FullUnknownBuiltinStays", {{"builtin:old", "Old", PromptOutput::Classic, "o", true}},
                  {"builtin:tavik", "builtin:old", "builtin:zoom", "builtin:otter", "builtin:pm",
                   "builtin:consultant", "builtin:teamlead"},
                  "", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(StylePrompts, AFileThatDoesNotReadIsSetAsideAndTheBuiltInsSeeded) {
  // A repeated key, an output that does not exist, and text that is not JSON; each makes the whole
  // file unreadable, not just one prompt.
  for (const std::string bad : {R"({"prompts":[{"id":"a","id":"b","name":"n","output":"classic"}]})",
                                R"({"prompts":[{"id":"a","name":"n","output":"bullets"}]})", "not json"}) {
    // Each round needs an empty profile, or the file set aside in the round before would be
    // counted as well.
    std::filesystem::remove_all(m_profile.path());
    std::filesystem::create_directories(m_profile.path());
    store(bad);
    auto prompts = load_prompts(m_profile.path());
    ASSERT_TRUE(prompts) << bad;
    EXPECT_EQ(ids(*prompts), CATALOGUE);
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(m_profile.path())) {
      // The part after the hyphen is not fixed here, so the file is found by the start of its
      // name.
      if (entry.path().filename().string().starts_with("prompts.json.corrupt-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u) << bad;
    EXPECT_EQ(slurp(aside[0]), bad) << "the broken file is kept byte for byte";
  }
}

TEST_F(StylePrompts, SavingFollowsTheBuiltInRules) {
  ASSERT_TRUE(load_prompts(m_profile.path()));
  // A request without an id asks for a new prompt; a name of spaces counts as empty.
  auto blank = save_style_prompt(*m_state, {std::nullopt, "   ", "d", PromptOutput::Classic});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "style name is empty");
  auto in_place = save_style_prompt(*m_state, {"builtin:zoom", "Z", "d", PromptOutput::Classic});
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error().text(), "built-in prompts cannot be edited in place");
  // One character below the limit of 40. Unlike the other built-ins, the standard prompt can be
  // edited under its own id.
  auto short_standard = save_style_prompt(*m_state, {"builtin:tavik", "T", std::string(39, 'a'), PromptOutput::Sectioned});
  ASSERT_FALSE(short_standard);
  EXPECT_EQ(short_standard.error().text(),
            "The Summarizer prompt must be at least 40 characters — it drives every summary.");
  // Forty characters that take two bytes each in UTF-8; the text must come back whole.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "é";
  auto standard = save_style_prompt(*m_state, {"builtin:tavik", "T", wide, PromptOutput::Sectioned});
  ASSERT_TRUE(standard);
  // Only the directive of the request is taken over. The name "T" and the sectioned output are
  // ignored without an error.
  EXPECT_EQ(standard->name, "Tavik Summarizer");
  EXPECT_EQ(standard->output, PromptOutput::Classic);
  EXPECT_EQ(standard->directive_md, wide);

  auto made = save_style_prompt(*m_state, {std::nullopt, "  Mine ", "first", PromptOutput::Sectioned});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "Mine");
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens. Index 14 holds the version
  // digit, and 4 stands for a random one.
  EXPECT_EQ(made->id.size(), 36u);
  EXPECT_EQ(made->id[14], '4');
  auto edited = save_style_prompt(*m_state, {made->id, "Mine 2", "second", PromptOutput::Classic});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->output, PromptOutput::Sectioned) << "an existing prompt keeps its output";
  auto unknown = save_style_prompt(*m_state, {"nope", "N", "d", PromptOutput::Classic});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no style nope");
  // The two commands refuse opposite kinds: a reset needs a built-in prompt, a deletion one of the
  // user's own.
  EXPECT_EQ(reset_style_prompt(*m_state, made->id).error().text(), made->id + " is not a built-in prompt");
  EXPECT_EQ(delete_style_prompt(*m_state, "builtin:pm").error().text(), "built-in prompts cannot be deleted");
}

TEST_F(StylePrompts, DeletingTheDefaultPutsTheStandardPromptBackAndAnUnknownDefaultFallsBack) {
  auto made = save_style_prompt(*m_state, {std::nullopt, "Mine", "mine", PromptOutput::Sectioned});
  ASSERT_TRUE(made);
  ASSERT_TRUE(set_default_summary_prompt(*m_state, made->id));
  // With no id given the stored default decides; the next call shows that a given id goes before
  // it.
  EXPECT_EQ(default_summary_prompt(m_profile.path(), std::nullopt)->id, made->id);
  EXPECT_EQ(default_summary_prompt(m_profile.path(), "builtin:zoom")->id, "builtin:zoom");
  ASSERT_TRUE(delete_style_prompt(*m_state, made->id));
  // The deletion writes the standard id into the settings, so the default is really put back and
  // does not merely fall back when read.
  EXPECT_EQ(foundation::load_settings(m_state->settings_json()).default_summary_prompt_id, "builtin:tavik");
  // An id that no prompt has is accepted here; the fallback to the standard prompt happens when
  // the default is looked up.
  ASSERT_TRUE(set_default_summary_prompt(*m_state, "gone"));
  EXPECT_EQ(default_summary_prompt(m_profile.path(), std::nullopt)->id, "builtin:tavik");
}

}  // namespace
}  // namespace tavik::assistants
