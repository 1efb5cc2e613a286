#include "tavik/summarize/window_fold.h"

#include <array>
#include <optional>

#include "match_tokens.h"
#include "near_duplicate_index.h"
#include "tavik/base/utf8.h"

namespace tavik::summarize {
namespace {

using detail::NearDuplicateIndex;
using detail::TokenIds;
using detail::TokenInterner;

bool starts_with_word(std::string_view text, std::string_view word) {
  return text.size() > word.size() && text.starts_with(word) && text[word.size()] == ' ';
}

// "decisions", or "decisions ..."; the singular ("decision") the same way.
bool names_list_word(std::string_view rest, std::string_view plural) {
  const std::string_view singular = plural.substr(0, plural.size() - 1);
  return rest == plural || starts_with_word(rest, plural) || rest == singular || starts_with_word(rest, singular);
}

// The filler rule on an item whose match key is already known.
bool is_filler_key(std::string_view text, std::string_view key) {
  if (key.empty()) return true;
  static constexpr std::array<std::string_view, 7> EMPTY_WORDS = {"na",      "no",      "n a",           "none",
                                                                  "nothing", "unknown", "not applicable"};
  for (const std::string_view word : EMPTY_WORDS) {
    if (key == word) return true;
  }
  std::string_view rest = key;
  for (const std::string_view lead : {"there were ", "there are ", "there was ", "there is "}) {
    if (rest.starts_with(lead)) {
      rest.remove_prefix(lead.size());
      if (rest.size() < 3) return false;
      break;
    }
  }
  if (!rest.starts_with("no ")) return false;
  rest.remove_prefix(3);
  for (const std::string_view qualifier : {"specific ", "particular ", "explicit ", "new "}) {
    if (rest.starts_with(qualifier)) {
      rest.remove_prefix(qualifier.size());
      break;
    }
  }
  bool named = false;
  for (const std::string_view word :
       {"decisions", "action items", "actions", "commitments", "items", "tasks", "next steps"}) {
    if (names_list_word(rest, word)) {
      named = true;
      break;
    }
  }
  // "No action items, but Dana will send the deck" says something.
  return named && text.find(',') == std::string_view::npos;
}

// One kept item with its comparison form.
struct Kept {
  std::string text;
  TokenIds tokens;
};

// A list being merged. Each new item is compared with the kept ones in
// order until the first near-duplicate; a key and token set are made once
// per item, which compares exactly as making them afresh would.
class ItemList {
 public:
  explicit ItemList(TokenInterner& interner) : m_interner(interner) {}

  void add(std::string_view raw) {
    const std::string_view text = base::trim_unicode_white(raw);
    if (text.empty()) return;
    const std::string key = normalize_for_match(text);
    if (is_filler_key(text, key)) return;
    TokenIds tokens = m_interner.tokens_of_key(key);
    const auto match = m_index.first_match(tokens, [](std::size_t) { return true; });
    if (!match) {
      m_index.append(tokens);
      m_kept.push_back(Kept{std::string(text), std::move(tokens)});
      return;
    }
    Kept& kept = m_kept[*match];
    if (tokens.ids.size() > kept.tokens.ids.size()) {
      m_index.replace(*match, tokens);
      kept = Kept{std::string(text), std::move(tokens)};
    }
  }

  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.reserve(m_kept.size());
    for (Kept& kept : m_kept) out.push_back(std::move(kept.text));
    return out;
  }

 private:
  TokenInterner& m_interner;
  NearDuplicateIndex m_index;
  std::vector<Kept> m_kept;
};

struct KeptAction {
  ActionItem item;
  TokenIds tokens;
  std::optional<std::string> owner_key;
  std::optional<std::string> due_key;
};

// A trimmed owner or due date, absent when empty.
std::optional<std::string> trimmed_field(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  const std::string_view text = base::trim_unicode_white(*field);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> field_key(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  return normalize_for_match(*field);
}

bool fields_agree(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return !a || !b || *a == *b;
}

class ActionList {
 public:
  explicit ActionList(TokenInterner& interner) : m_interner(interner) {}

  void add(const ActionItem& raw) {
    const std::string_view task = base::trim_unicode_white(raw.task);
    if (task.empty()) return;
    const std::string key = normalize_for_match(task);
    if (is_filler_key(task, key)) return;
    KeptAction next{ActionItem{std::string(task), trimmed_field(raw.owner), trimmed_field(raw.due)},
                    m_interner.tokens_of_key(key), std::nullopt, std::nullopt};
    next.owner_key = field_key(next.item.owner);
    next.due_key = field_key(next.item.due);
    const auto match = m_index.first_match(next.tokens, [&](std::size_t position) {
      const KeptAction& kept = m_kept[position];
      return fields_agree(next.owner_key, kept.owner_key) && fields_agree(next.due_key, kept.due_key);
    });
    if (!match) {
      m_index.append(next.tokens);
      m_kept.push_back(std::move(next));
      return;
    }
    KeptAction& kept = m_kept[*match];
    if (next.tokens.ids.size() > kept.tokens.ids.size()) {
      m_index.replace(*match, next.tokens);
      kept.item.task = std::move(next.item.task);
      kept.tokens = std::move(next.tokens);
    }
    if (!kept.item.owner && next.item.owner) {
      kept.item.owner = std::move(next.item.owner);
      kept.owner_key = std::move(next.owner_key);
    }
    if (!kept.item.due && next.item.due) {
      kept.item.due = std::move(next.item.due);
      kept.due_key = std::move(next.due_key);
    }
  }

  std::vector<ActionItem> take() {
    std::vector<ActionItem> out;
    out.reserve(m_kept.size());
    for (KeptAction& kept : m_kept) out.push_back(std::move(kept.item));
    return out;
  }

 private:
  TokenInterner& m_interner;
  NearDuplicateIndex m_index;
  std::vector<KeptAction> m_kept;
};

// The lead texts of all windows, sentence by sentence, merged and joined.
template <class Lead>
std::string fold_lead(TokenInterner& interner, std::size_t count, Lead&& lead) {
  ItemList sentences(interner);
  for (std::size_t i = 0; i < count; ++i) {
    for (const std::string& sentence : split_sentences(lead(i))) sentences.add(sentence);
  }
  std::string joined;
  for (const std::string& sentence : sentences.take()) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(sentence);
  }
  return joined;
}

template <class Summary>
std::vector<ActionItem> fold_actions(TokenInterner& interner, const std::vector<Summary>& windows) {
  ActionList actions(interner);
  for (const Summary& window : windows) {
    for (const ActionItem& item : window.action_items) actions.add(item);
  }
  return actions.take();
}

template <class Summary>
std::vector<std::string> fold_list(TokenInterner& interner, const std::vector<Summary>& windows,
                                   std::vector<std::string> Summary::*list) {
  ItemList items(interner);
  for (const Summary& window : windows) {
    for (const std::string& item : window.*list) items.add(item);
  }
  return items.take();
}

bool is_terminator(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }
bool ends_at_once(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }

}  // namespace

bool is_filler_item(std::string_view text) { return is_filler_key(text, normalize_for_match(text)); }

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
    if (pending && detail::is_white_space(c)) {
      end_sentence();
      continue;
    }
    current.append(trimmed.substr(here, at - here));
    pending = is_terminator(c);
    if (ends_at_once(c)) end_sentence();
  }
  end_sentence();
  return sentences;
}

std::vector<std::string> merge_items(const std::vector<std::string>& items) {
  TokenInterner interner;
  ItemList list(interner);
  for (const std::string& item : items) list.add(item);
  return list.take();
}

std::vector<ActionItem> merge_action_items(const std::vector<ActionItem>& items) {
  TokenInterner interner;
  ActionList list(interner);
  for (const ActionItem& item : items) list.add(item);
  return list.take();
}

SummaryStructured fold_classic_windows(const std::vector<SummaryStructured>& windows) {
  TokenInterner interner;
  SummaryStructured folded;
  folded.tldr = fold_lead(interner, windows.size(), [&](std::size_t i) -> const std::string& { return windows[i].tldr; });
  folded.action_items = fold_actions(interner, windows);
  folded.decisions = fold_list(interner, windows, &SummaryStructured::decisions);
  folded.open_questions = fold_list(interner, windows, &SummaryStructured::open_questions);
  folded.key_topics = fold_list(interner, windows, &SummaryStructured::key_topics);
  return folded;
}

SectionedSummary fold_sectioned_windows(const std::vector<SectionedSummary>& windows) {
  TokenInterner interner;
  SectionedSummary folded;
  // Sections meet by the match key of their heading; the first occurrence
  // keeps its heading text and bullets flag, later ones add their content.
  std::vector<std::string> heading_keys;
  for (const SectionedSummary& window : windows) {
    for (const Section& section : window.sections) {
      std::string key = normalize_for_match(section.heading);
      std::size_t at = 0;
      while (at < heading_keys.size() && heading_keys[at] != key) ++at;
      if (at == heading_keys.size()) {
        heading_keys.push_back(std::move(key));
        folded.sections.push_back(section);
      } else {
        auto& content = folded.sections[at].content;
        content.insert(content.end(), section.content.begin(), section.content.end());
      }
    }
  }
  for (Section& section : folded.sections) {
    ItemList items(interner);
    for (const std::string& entry : section.content) items.add(entry);
    section.content = items.take();
  }
  folded.exec_summary =
      fold_lead(interner, windows.size(), [&](std::size_t i) -> const std::string& { return windows[i].exec_summary; });
  folded.action_items = fold_actions(interner, windows);
  return folded;
}

}  // namespace tavik::summarize
