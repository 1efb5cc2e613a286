#pragma once
// Folding the per-window summaries of a long meeting into one, without a
// model: lead texts are split into sentences and merged, lists of items are
// merged across windows while filler items ("None", "N/A", "No action
// items") and near-duplicates are dropped, action items merge with regard
// to their owner and due date, and sections with the same heading merge.
// The fold caps and validates nothing: the caller clips and validates the
// result. An empty list of windows gives empty texts and lists.
//
// Comparisons go through a text's match key (NFC, full lower-case mapping
// without context, alphanumeric runs joined by single spaces) and its token
// set (the key's words; dense-script words give their character bigrams).
// Two texts are near-duplicates when one token set holds the other or they
// share at least 0.6 of their union.
//
// Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "tavik/summarize/reply_reading.h"
#include "tavik/summarize/session_summary.h"

namespace tavik::summarize {

SummaryStructured fold_classic_windows(const std::vector<SummaryStructured>& windows);
SectionedSummary fold_sectioned_windows(const std::vector<SectionedSummary>& windows);

// Trimmed, filler and empty texts dropped; a near-duplicate of a kept text
// replaces it in place when it has strictly more tokens, else is dropped.
std::vector<std::string> merge_items(const std::vector<std::string>& items);
// As merge_items on the tasks, where an item merges only with one whose
// owner and due date agree (equal match keys, or one of them absent); the
// merged item gains an owner or due date it lacked, never loses one.
std::vector<ActionItem> merge_action_items(const std::vector<ActionItem>& items);

bool is_near_duplicate(std::string_view a, std::string_view b);
bool is_filler_item(std::string_view text);

// Sorted, without duplicates.
using TokenSet = std::vector<std::string>;
TokenSet item_tokens(std::string_view text);
// The token set of a text whose match key is already known.
TokenSet key_tokens(std::string_view match_key);
std::string normalize_for_match(std::string_view text);

// Sentences end after ".", "!" or "?" followed by white space (which is
// dropped) and right after "。", "！" or "？"; each is trimmed, empty ones
// dropped.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace tavik::summarize
