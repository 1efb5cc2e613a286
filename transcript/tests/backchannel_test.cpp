// Backchannel detection, leading fillers and hesitations: the English
// examples, and words of other scripts that must never be taken for
// fillers or cut apart.

#include "tavik/transcript/backchannel.h"

#include <gtest/gtest.h>

namespace tavik::transcript {
namespace {

struct BackchannelCase {
  const char* text;
  bool expected;
};

class IsBackchannel : public ::testing::TestWithParam<BackchannelCase> {};

TEST_P(IsBackchannel, AsTheWordListSays) {
  EXPECT_EQ(is_backchannel(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsBackchannel,
    ::testing::Values(BackchannelCase{"", true}, BackchannelCase{". . ! ...", true}, BackchannelCase{"Mm-hmm.", true},
                      BackchannelCase{"Uh-huh", true}, BackchannelCase{"Yeah, yeah, okay, right, sure, cool", true},
                      BackchannelCase{"Yeah, yeah, okay, right, sure, cool, yeah", false},
                      BackchannelCase{"ok 2", false}, BackchannelCase{"No.", true}, BackchannelCase{"Oui", false},
                      // Speech in other scripts is never a backchannel.
                      BackchannelCase{"déjà", false}, BackchannelCase{"Привет", false},
                      BackchannelCase{"Да, конечно.", false}, BackchannelCase{"Ναι.", false},
                      BackchannelCase{"نعم", false}, BackchannelCase{"好的。", false},
                      BackchannelCase{"네, 알겠습니다", false}, BackchannelCase{"yeah Привет", false},
                      // A reaction without words is no speech either.
                      BackchannelCase{"👍", true}, BackchannelCase{"Okay 👍", true}));

struct StripCase {
  const char* text;
  const char* expected;
};

class StripLeadingFillers : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripLeadingFillers, RemovesFillersAndKeepsWords) {
  EXPECT_EQ(strip_leading_fillers(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripLeadingFillers,
    ::testing::Values(StripCase{"So, um, yeah \u2014 the budget", "The budget"}, StripCase{"Well...", ""},
                      StripCase{"  hello  ", "hello"}, StripCase{"ok ok ok ok ok fine", "Ok fine"},
                      StripCase{"2 um", "2 um"},
                      // The next letter of any script stays whole.
                      StripCase{"um, éclair", "Éclair"}, StripCase{"Uh, Привет всем", "Привет всем"},
                      StripCase{"so, ünter uns", "Ünter uns"}, StripCase{"um 東京へ行く", "東京へ行く"},
                      StripCase{"Well, 👍 3 items", "3 items"},
                      // A word that begins like a filler is not one.
                      StripCase{"Umé est là", "Umé est là"}, StripCase{"Soñamos juntos", "Soñamos juntos"},
                      StripCase{"Oh, straße", "Straße"}));

class StripHesitations : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripHesitations, RemovesHesitationWordsOnly) {
  EXPECT_EQ(strip_hesitations(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, StripHesitations,
                         ::testing::Values(StripCase{"um, so we start", "So we start"},
                                           StripCase{"We, uh, agreed .", "We, agreed."}, StripCase{"Umm", ""},
                                           StripCase{"uh-huh", "-huh"}, StripCase{"Oh well", "Oh well"},
                                           // Words of other languages that begin with a hesitation
                                           // are words: Spanish "ahí", French "erreur", German "ähm" aside.
                                           StripCase{"ahí está", "Ahí está"}, StripCase{"uné idée", "Uné idée"},
                                           StripCase{"Er, ähm, Übung", "Ähm, Übung"},
                                           StripCase{"Это, um, хорошо", "Это, хорошо"}, StripCase{"uh 你好", "你好"},
                                           StripCase{"ok 👍 um", "Ok 👍"}));

}  // namespace
}  // namespace tavik::transcript
