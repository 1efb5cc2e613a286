#pragma once
// Casing of live captions. Live recognisers start every final with a
// capital, although a final often continues the sentence of the one
// before. apply_casing lowers that stray capital when the previous final
// of the track did not end a sentence, unless the word is the pronoun I,
// has other capitals, or is known to be written with one (a name from the
// hints, or a word an earlier final capitalised in mid-sentence).
//
// Thread contract: a CasingState belongs to one track's consumer and is
// used from that consumer only; it takes no locks.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavik::transcript {

struct CasingState {
  // Casing keys (casing_key) of words known to be written with a capital.
  std::unordered_set<std::string> known_words;
  bool has_previous = false;             // a non-blank text was cased before
  bool previous_ended_sentence = false;  // and it ended a sentence
};

// The state of a track at its start; capitalised words of the hints (names
// of attendees, the meeting title) are known from the first final on.
CasingState new_casing_state(const std::vector<std::string>& hints);

// The cased text; the state learns from it.
std::string apply_casing(CasingState& state, std::string_view text);

// The word without leading and trailing characters that are neither
// letters, digits nor the ASCII apostrophe; case kept.
std::string casing_key(std::string_view word);

// "I", or a word beginning "I'" (I'm, I'll), trailing punctuation aside.
bool is_pronoun_i(std::string_view word);

// True when the text, closing quotes and brackets aside, ends with
// . ! ? : or …; trailing white space is not skipped.
bool closes_sentence(std::string_view text);

}  // namespace tavik::transcript
