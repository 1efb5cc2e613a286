/*
 * Combines the summaries of several transcript windows into one, without calling a model. Lead
 * texts are split into sentences, and sentences, list entries and action items are gathered in
 * window order before being passed to the merge helpers. The sectioned form also joins sections
 * that share a heading key before it merges their content.
 */
#include "tavik/summarize/window_fold.h"

#include "item_merge.h"
#include "tavik/base/utf8.h"
#include "unicode_chars.h"

namespace tavik::summarize {
namespace {

// The lead texts of all windows, sentence by sentence, merged and joined
// with single spaces.
template <class Summary>
std::string fold_lead(const std::vector<Summary>& windows, std::string Summary::*lead) {
  std::vector<std::string> sentences;
  for (const Summary& window : windows) {
    for (std::string& sentence : split_sentences(window.*lead)) sentences.push_back(std::move(sentence));
  }
  // Taken only once the vector is complete, since a later push_back could move the strings and
  // leave these views dangling.
  const std::vector<std::string_view> texts(sentences.begin(), sentences.end());
  std::string joined;
  for (const std::string& sentence : detail::merge_texts(texts)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(sentence);
  }
  return joined;
}

template <class Summary>
std::vector<ActionItem> fold_actions(const std::vector<Summary>& windows) {
  // Points into the windows instead of copying, so they must stay unchanged until the merge
  // returns.
  std::vector<const ActionItem*> items;
  for (const Summary& window : windows) {
    for (const ActionItem& item : window.action_items) items.push_back(&item);
  }
  return detail::merge_actions(items);
}

std::vector<std::string> fold_list(const std::vector<SummaryStructured>& windows,
                                   std::vector<std::string> SummaryStructured::*list) {
  std::vector<std::string_view> texts;
  for (const SummaryStructured& window : windows) texts.insert(texts.end(), (window.*list).begin(), (window.*list).end());
  return detail::merge_texts(texts);
}

bool is_terminator(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }
// The full-width marks end a sentence by themselves, as Chinese and Japanese text usually has no
// space after them.
bool ends_at_once(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }

}  // namespace

std::vector<std::string> split_sentences(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_white(text);
  std::vector<std::string> sentences;
  std::string current;
  bool pending = false;
  const auto end_sentence = [&] {
    const std::string_view kept = base::trim_unicode_white(current);
    if (!kept.empty()) sentences.emplace_back(kept);
    current.clear();
    pending = false;
  };
  for (std::size_t at = 0; at < trimmed.size();) {
    const std::size_t here = at;
    const char32_t c = detail::next_char(trimmed, at);
    // An ASCII mark ends a sentence only when white space follows. In "It cost 3.5 million. Done"
    // the 5 clears the flag set by the first dot, so the split comes after "million.". In
    // "Really?! Yes" the second mark sets the flag again and both stay together.
    if (pending && detail::is_white_space(c)) {
      end_sentence();
      continue;
    }
    current.append(trimmed.substr(here, at - here));
    pending = is_terminator(c);
    if (ends_at_once(c)) end_sentence();
  }
  // The text was trimmed, so its last sentence has no white space after it and must be closed
  // here.
  end_sentence();
  return sentences;
}

SummaryStructured fold_classic_windows(const std::vector<SummaryStructured>& windows) {
  SummaryStructured folded;
  folded.tldr = fold_lead(windows, &SummaryStructured::tldr);
  folded.action_items = fold_actions(windows);
  folded.decisions = fold_list(windows, &SummaryStructured::decisions);
  folded.open_questions = fold_list(windows, &SummaryStructured::open_questions);
  folded.key_topics = fold_list(windows, &SummaryStructured::key_topics);
  return folded;
}

SectionedSummary fold_sectioned_windows(const std::vector<SectionedSummary>& windows) {
  SectionedSummary folded;
  // Sections meet by the match key of their heading; the first occurrence
  // keeps its heading text and bullets flag, later ones add their content.
  std::vector<std::string> heading_keys;
  for (const SectionedSummary& window : windows) {
    for (const Section& section : window.sections) {
      std::string key = normalize_for_match(section.heading);
      std::size_t at = 0;
      while (at < heading_keys.size() && heading_keys[at] != key) ++at;
      // heading_keys and folded.sections grow together, so one index serves both, and sections
      // keep the order in which their headings first appear.
      if (at == heading_keys.size()) {
        heading_keys.push_back(std::move(key));
        folded.sections.push_back(section);
      } else {
        auto& content = folded.sections[at].content;
        content.insert(content.end(), section.content.begin(), section.content.end());
      }
    }
  }
  // Runs after all windows are gathered, so entries from different windows are merged in one pass.
  // The views point into the old content, which is replaced only once the merged list has been
  // built.
  for (Section& section : folded.sections) {
    const std::vector<std::string_view> texts(section.content.begin(), section.content.end());
    section.content = detail::merge_texts(texts);
  }
  folded.exec_summary = fold_lead(windows, &SectionedSummary::exec_summary);
  folded.action_items = fold_actions(windows);
  return folded;
}

}  // namespace tavik::summarize
