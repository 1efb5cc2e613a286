#pragma once
// The word-start marker, as the tests spell token texts with it
// (M + "the" is a token that starts the word "the").

#include <string>

#include "nemotron/nemotron_words.h"

namespace tavik::providers_local::nemotron::test_text {

inline const std::string M(WORD_START_MARKER);

}  // namespace tavik::providers_local::nemotron::test_text
