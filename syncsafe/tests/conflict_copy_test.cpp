/*
 * Pins down which file names count as conflict copies of a reference name, one candidate and
 * reference pair per test case. The refused names matter as much as the accepted ones, since they
 * mark the edges of each marker's form.
 */
#include <gtest/gtest.h>

#include "tavik/syncsafe/session_locator.h"

namespace tavik::syncsafe {
namespace {

struct ConflictCase {
  const char* candidate;
  const char* reference;
  bool is_copy;
};

class ConflictCopies : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(ConflictCopies, AreRecognisedByTheirMarker) {
  EXPECT_EQ(syncsafe_is_conflict_copy(GetParam().candidate, GetParam().reference), GetParam().is_copy)
      << GetParam().candidate << " of " << GetParam().reference;
}

// The pairs sit on both sides of a limit. After a space, 2 and 9999 pass while 1, 02 and 10000 do
// not; in brackets 1 passes, 0 and 12345 do not. After a hyphen, 15 letters pass and 16 do not.
// Letter case counts, in the stem as in the extension.
INSTANTIATE_TEST_SUITE_P(
    KeyFile, ConflictCopies,
    ::testing::Values(ConflictCase{"key.sync-conflict-A1B2.json", "key.json", true},
                      ConflictCase{"key (owner's conflicted copy 2024-01-02).json", "key.json", true},
                      ConflictCase{"key 2.json", "key.json", true},
                      ConflictCase{"key 9999.json", "key.json", true},
                      ConflictCase{"key-LAPTOP-7.json", "key.json", true},
                      ConflictCase{"key-abcdefghijklmno.json", "key.json", true},
                      ConflictCase{"key[Conflict].json", "key.json", true},
                      ConflictCase{"key (1).json", "key.json", true},
                      ConflictCase{"key 1.json", "key.json", false},
                      ConflictCase{"key 02.json", "key.json", false},
                      ConflictCase{"key 10000.json", "key.json", false},
                      ConflictCase{"key (0).json", "key.json", false},
                      ConflictCase{"key (12345).json", "key.json", false},
                      ConflictCase{"key-.json", "key.json", false},
                      ConflictCase{"key--x.json", "key.json", false},
                      ConflictCase{"key-abcdefghijklmnop.json", "key.json", false},
                      ConflictCase{"key [Conflict].json", "key.json", false},
                      ConflictCase{"key.JSON", "key.json", false},
                      ConflictCase{"key.json", "key.json", false},
                      ConflictCase{"key 2.txt", "key.json", false},
                      ConflictCase{"Key 2.json", "key.json", false}));

// The marker goes before the last dot, even a leading one: " 2.env" is a copy of ".env", ".env 2"
// is not. Without a dot it goes at the end.
INSTANTIATE_TEST_SUITE_P(OtherNames, ConflictCopies,
                         ::testing::Values(ConflictCase{"README 2", "README", true},
                                           ConflictCase{"README", "README", false},
                                           ConflictCase{".env 2", ".env", false},
                                           ConflictCase{" 2.env", ".env", true},
                                           ConflictCase{"a.tar 3.gz", "a.tar.gz", true}));

}  // namespace
}  // namespace tavik::syncsafe
