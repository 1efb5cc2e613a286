#pragma once
// From recogniser tokens to timed words and transcript segments. A token
// whose text starts with the word-start marker U+2581 begins a new word;
// other tokens continue the word being built, unless it has been idle for
// 2000 ms: then they start one of their own. "<unk>" tokens are ignored,
// and filler words (um, uh, hmm, …) never become words.

#include <optional>
#include <string_view>
#include <vector>

#include "nemotron/nemotron_stream.h"
#include "tavik/providers_local/timed_word.h"
#include "tavik/transcript/session_transcript.h"

namespace tavik::providers_local::nemotron {

inline constexpr std::string_view WORD_START_MARKER = "\xE2\x96\x81";  // U+2581
inline constexpr std::int64_t UTTERANCE_GAP_MS = 2000;
inline constexpr std::int64_t LONG_UTTERANCE_GAP_MS = 250;
inline constexpr std::int64_t LONG_UTTERANCE_MS = 12000;
inline constexpr std::int64_t IDLE_CLOSE_MS = 2000;

// Whether nothing was said for 2000 ms of stream time between the end of
// `word` and `now_ms`: the word is over, whatever it is.
bool word_is_idle(const TimedWord& word, std::int64_t now_ms);

// Adds the token to the pending word; returns the word it finished (not
// empty, not a filler), if any. A continuation piece that comes once the
// pending word is idle finishes it and starts a word of its own.
std::optional<TimedWord> push_nemotron_token(std::optional<TimedWord>& pending, const NemotronToken& token);

// um, uh, umm, uhh, uhm, erm, hmm or mm (any ASCII case) once everything
// that is not a letter or a number is stripped from both ends.
bool is_filler_word(std::string_view text);

// Whether `word` opens a new group after the non-empty `group`: a gap of
// 2000 ms, or of 250 ms once the group spans 12000 ms.
bool starts_new_group(const std::vector<TimedWord>& group, const TimedWord& word);

// The segments of a whole stream's tokens: words grouped at gaps, each
// group one segment (masked, trimmed, times clamped).
std::vector<transcript::Segment> assemble_nemotron_segments(const std::vector<NemotronToken>& tokens);

}  // namespace tavik::providers_local::nemotron
