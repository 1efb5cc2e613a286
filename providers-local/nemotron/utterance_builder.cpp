/*
 * Sorts the words of a live token stream into utterances, with all state held in the caller's
 * UtteranceBuilder. Tokens feed the pending word, and a finished word goes through add_word, which
 * first closes the open utterance if the gap calls for it. Without new tokens nothing here notices
 * a pause, so utterance_close_idle has to be called as stream time passes and once more at the
 * end.
 */
#include "nemotron/utterance_builder.h"

#include "nemotron/nemotron_words.h"

namespace tavik::providers_local::nemotron {

namespace {

bool counts(const std::optional<TimedWord>& word) { return word && !word->text.empty() && !is_filler_word(word->text); }

void complete_current(UtteranceBuilder& builder, Utterances& completed) {
  if (builder.current.empty()) return;
  completed.push_back(std::move(builder.current));
  // A moved-from vector has no promised content; clearing it makes sure the next utterance starts
  // empty.
  builder.current.clear();
}

void add_word(UtteranceBuilder& builder, TimedWord word, Utterances& completed) {
  if (starts_new_group(builder.current, word)) complete_current(builder, completed);
  builder.current.push_back(std::move(word));
}

}  // namespace

Utterances utterance_add_tokens(UtteranceBuilder& builder, const std::vector<NemotronToken>& tokens) {
  Utterances completed;
  for (const auto& token : tokens) {
    if (auto word = push_nemotron_token(builder.pending, token)) add_word(builder, std::move(*word), completed);
  }
  return completed;
}

Utterances utterance_flush_pending(UtteranceBuilder& builder) {
  Utterances completed;
  std::optional<TimedWord> word = std::exchange(builder.pending, std::nullopt);
  if (counts(word)) add_word(builder, std::move(*word), completed);
  return completed;
}

Utterances utterance_close_idle(UtteranceBuilder& builder, std::int64_t now_ms, bool ended) {
  Utterances completed;
  if (counts(builder.pending)) {
    // The pending word may still grow, but its start is fixed, so a gap of 2000 ms before it
    // already completes the open utterance.
    if (!builder.current.empty() && builder.pending->start_ms - builder.current.back().end_ms >= UTTERANCE_GAP_MS) {
      complete_current(builder, completed);
    }
    // This return also keeps the open utterance open, even if its last word is idle: the pending
    // word comes next and may still join it.
    if (!ended && !word_is_idle(*builder.pending, now_ms)) return completed;
    add_word(builder, *std::exchange(builder.pending, std::nullopt), completed);
  } else if (builder.pending && (ended || word_is_idle(*builder.pending, now_ms))) {
    // A filler or an empty word left over a pause is over: no later piece
    // can make a word of it.
    builder.pending.reset();
  }
  if (ended || (!builder.current.empty() && word_is_idle(builder.current.back(), now_ms))) {
    complete_current(builder, completed);
  }
  return completed;
}

std::vector<TimedWord> utterance_current_words(const UtteranceBuilder& builder) {
  std::vector<TimedWord> words = builder.current;
  if (counts(builder.pending)) words.push_back(*builder.pending);
  return words;
}

}  // namespace tavik::providers_local::nemotron
