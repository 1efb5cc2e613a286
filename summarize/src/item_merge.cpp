#include "item_merge.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "match_tokens.h"
#include "near_duplicate_index.h"
#include "tavik/base/utf8.h"
#include "tavik/summarize/window_fold.h"

namespace tavik::summarize {
namespace {

using detail::NearDuplicateIndex;
using Ids = NearDuplicateIndex::Ids;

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

// The items of one list worth merging (trimmed, not empty, not filler),
// each analysed once: its key and token set are what comparing afresh would
// make every time. Token ids are renumbered rarest first within the list.
struct Analysed {
  std::size_t index = 0;  // in the list
  std::string_view text;  // trimmed
  Ids ids;
};

template <class TextOf>
std::vector<Analysed> analyse(std::size_t count, TextOf&& text_of) {
  detail::TokenInterner interner;
  std::vector<Analysed> items;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view text = base::trim_unicode_white(text_of(i));
    if (text.empty()) continue;
    const std::string key = normalize_for_match(text);
    if (is_filler_key(text, key)) continue;
    items.push_back(Analysed{i, text, interner.ids_of_key(key)});
  }
  std::vector<std::uint32_t> items_with(interner.size(), 0);
  for (const Analysed& item : items) {
    for (const std::uint32_t id : item.ids) ++items_with[id];
  }
  std::vector<std::uint32_t> by_rarity(interner.size());
  std::iota(by_rarity.begin(), by_rarity.end(), 0u);
  std::ranges::stable_sort(by_rarity, {}, [&](std::uint32_t id) { return items_with[id]; });
  std::vector<std::uint32_t> rank(interner.size());
  for (std::uint32_t r = 0; r < by_rarity.size(); ++r) rank[by_rarity[r]] = r;
  for (Analysed& item : items) {
    for (std::uint32_t& id : item.ids) id = rank[id];
    std::ranges::sort(item.ids);
  }
  return items;
}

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

struct KeptAction {
  ActionItem item;
  std::optional<std::string> owner_key;
  std::optional<std::string> due_key;
};

}  // namespace

bool is_filler_item(std::string_view text) { return is_filler_key(text, normalize_for_match(text)); }

namespace detail {

// Each item is compared with the kept ones in order until the first
// near-duplicate, which it replaces in place when it has more tokens.
std::vector<std::string> merge_texts(std::span<const std::string_view> texts) {
  std::vector<Analysed> items = analyse(texts.size(), [&](std::size_t i) { return texts[i]; });
  NearDuplicateIndex index;
  std::vector<std::string_view> kept;
  for (Analysed& item : items) {
    const auto match = index.first_match(item.ids, [](std::size_t) { return true; });
    if (!match) {
      kept.push_back(item.text);
      index.append(std::move(item.ids));
    } else if (item.ids.size() > index.ids(*match).size()) {
      kept[*match] = item.text;
      index.replace(*match, std::move(item.ids));
    }
  }
  return {kept.begin(), kept.end()};
}

// As merge_texts on the tasks, where a kept item is a match only when the
// owners and the due dates agree; a match gains what it lacked.
std::vector<ActionItem> merge_actions(std::span<const ActionItem* const> items) {
  std::vector<Analysed> tasks = analyse(items.size(), [&](std::size_t i) -> std::string_view { return items[i]->task; });
  NearDuplicateIndex index;
  std::vector<KeptAction> kept;
  for (Analysed& task : tasks) {
    const ActionItem& raw = *items[task.index];
    KeptAction next{ActionItem{std::string(task.text), trimmed_field(raw.owner), trimmed_field(raw.due)}, std::nullopt,
                    std::nullopt};
    next.owner_key = field_key(next.item.owner);
    next.due_key = field_key(next.item.due);
    const auto match = index.first_match(task.ids, [&](std::size_t position) {
      return fields_agree(next.owner_key, kept[position].owner_key) && fields_agree(next.due_key, kept[position].due_key);
    });
    if (!match) {
      kept.push_back(std::move(next));
      index.append(std::move(task.ids));
      continue;
    }
    KeptAction& found = kept[*match];
    if (task.ids.size() > index.ids(*match).size()) {
      found.item.task = std::move(next.item.task);
      index.replace(*match, std::move(task.ids));
    }
    if (!found.item.owner && next.item.owner) {
      found.item.owner = std::move(next.item.owner);
      found.owner_key = std::move(next.owner_key);
    }
    if (!found.item.due && next.item.due) {
      found.item.due = std::move(next.item.due);
      found.due_key = std::move(next.due_key);
    }
  }
  std::vector<ActionItem> out;
  out.reserve(kept.size());
  for (KeptAction& action : kept) out.push_back(std::move(action.item));
  return out;
}

}  // namespace detail

std::vector<std::string> merge_items(const std::vector<std::string>& items) {
  const std::vector<std::string_view> texts(items.begin(), items.end());
  return detail::merge_texts(texts);
}

std::vector<ActionItem> merge_action_items(const std::vector<ActionItem>& items) {
  std::vector<const ActionItem*> pointers;
  pointers.reserve(items.size());
  for (const ActionItem& item : items) pointers.push_back(&item);
  return detail::merge_actions(pointers);
}

}  // namespace tavik::summarize
