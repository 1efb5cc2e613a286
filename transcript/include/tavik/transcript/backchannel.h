#pragma once
// Acknowledgements and hesitations in transcript texts: whether a segment
// is nothing but backchannel words ("yeah", "mm-hmm", "okay, right"), and
// the tidying of a segment's text for reading (leading fillers and
// hesitation words removed). The word lists are English; a word of any
// other script is never one of them and is never cut apart: "um, éclair"
// keeps "éclair", and a line written only in Cyrillic, Greek, Arabic,
// Chinese or Hangul is never a backchannel.
//
// Pure functions; any thread.

#include <array>
#include <string>
#include <string_view>

namespace tavik::transcript {

inline constexpr std::array<std::string_view, 51> BACKCHANNEL_WORDS = {
    "yeah",  "yea",    "yep",    "yup",     "yes",    "no",      "nope",   "nah", "oh",   "ah",    "ha",
    "huh",   "hey",    "um",     "umm",     "ummm",   "uhm",     "uhmm",   "uhh", "uhhh", "ahh",   "er",
    "erm",   "well",   "so",     "like",    "anyway", "anyways", "mm",     "mmm", "mmmm", "mmmmm", "mhm",
    "mhmm",  "mm-hmm", "mmhmm",  "uh-huh",  "uhhuh",  "uh",      "hm",     "hmm", "hmmm", "ok",    "okay",
    "right", "sure",   "gotcha", "alright", "cool",   "exactly", "totally"};

inline constexpr std::array<std::string_view, 35> LEADING_FILLERS = {
    "um",   "umm",  "ummm", "uhm", "uhmm", "uh",  "uhh",  "uhhh", "er",    "erm",    "ah",     "ahh",
    "oh",   "ohh",  "mm",   "mmm", "mmmm", "mhm", "mhmm", "hm",   "hmm",   "hmmm",   "well",   "so",
    "like", "yeah", "yea",  "yep", "yup",  "yes", "okay", "ok",   "right", "anyway", "anyways"};

inline constexpr std::array<std::string_view, 12> HESITATION_WORDS = {"um",  "umm",  "ummm", "uh",  "uhm", "uhmm",
                                                                      "uhh", "uhhh", "er",   "erm", "ah",  "ahh"};

// True when the text is empty or punctuation only, or holds 1 to 6 words
// that are all backchannel words.
bool is_backchannel(std::string_view text);

// Removes up to four leading filler words with the punctuation and space
// after each and capitalises what follows; a text that is nothing but
// fillers becomes empty. Without a filler the text is only trimmed.
std::string strip_leading_fillers(std::string_view text);

// Removes hesitation words ("um", "uh", "er" ...) anywhere in the text,
// with a comma right after one, and tidies spaces before punctuation;
// capitalises a lower-case first letter.
std::string strip_hesitations(std::string_view text);

}  // namespace tavik::transcript
