#pragma once
// Live captions of the streaming recogniser come in utterances: words are
// gathered into the open utterance until a pause of 2000 ms (or of 250 ms
// once the utterance spans 12000 ms) completes it, or until 2000 ms of
// stream time pass without a new word. The word the recogniser is still
// building stays pending; filler words never reach an utterance, and one
// left pending that long is dropped.

#include <cstdint>
#include <optional>
#include <vector>

#include "nemotron/nemotron_stream.h"
#include "tavik/providers_local/timed_word.h"

namespace tavik::providers_local::nemotron {

struct UtteranceBuilder {
  std::vector<TimedWord> current;    // the open utterance
  std::optional<TimedWord> pending;  // the word still being built
};

// A completed utterance: a non-empty list of words.
using Utterances = std::vector<std::vector<TimedWord>>;

Utterances utterance_add_tokens(UtteranceBuilder& builder, const std::vector<NemotronToken>& tokens);
// Takes out the pending word and adds it (when not empty and not a filler).
Utterances utterance_flush_pending(UtteranceBuilder& builder);
// Completes what has been idle for 2000 ms of stream time at `now_ms`, and
// everything when the stream has ended.
Utterances utterance_close_idle(UtteranceBuilder& builder, std::int64_t now_ms, bool ended);
// The open utterance followed by the pending word (when it counts).
std::vector<TimedWord> utterance_current_words(const UtteranceBuilder& builder);

}  // namespace tavik::providers_local::nemotron
