// Masking of listed swear words with their allowed endings only.

#include "tavik/transcript/profanity.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

struct MaskCase {
  const char* text;
  const char* masked;
};

class MaskProfanity : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskProfanity, MasksListedWordsOnly) { EXPECT_EQ(mask_profanity(GetParam().text), GetParam().masked); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskProfanity,
    ::testing::Values(MaskCase{"Shit, that's FUCKING great", "S***, that's F***ING great"},
                      MaskCase{"damned shitty twats", "d***ed s***ty t***s"}, MaskCase{"shite", "s****"},
                      MaskCase{"cocktail Dickens Scunthorpe crappy", "cocktail Dickens Scunthorpe crappy"},
                      MaskCase{"bull-shit", "bull-s***"}, MaskCase{"fuck2", "f***2"},
                      // A letter of another script continues the word.
                      MaskCase{"shité", "shité"}, MaskCase{"crapé crap", "crapé c***"},
                      MaskCase{"Чёрт shit 👍", "Чёрт s*** 👍"}, MaskCase{"", ""}));

}  // namespace
}  // namespace tavik::transcript
