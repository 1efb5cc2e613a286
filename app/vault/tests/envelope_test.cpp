// The vault file: its exact text, the reading rules and the bounds on the
// stored key-derivation parameters.

#include "tavik/vault/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tavik::vault {
namespace {

// Holds the vault envelope's writer, reader and parameter check to literal values. SEALED and
// SEALED_TEXT are one record, as a value and as text, and several tests compare against them, so a
// change to one needs the same change in the other. The tables feed JSON to the reader and expect
// either a full record or a whole error string, column included. Reading and judging are separate
// steps: the reader accepts numbers that check_kdf_params then refuses.
const Envelope SEALED{1, "argon2id", {65536, 3, 4}, "AAECAwQFBgcICQoLDA0ODw==", "AAECAwQFBgcICQoL", "3q2+7w=="};

// The comparison is byte for byte: two spaces for each level, one space after a colon, and no
// newline after the last brace. Any change in the writer's member order or spacing shows up
// against this text.
const std::string SEALED_TEXT =
    "{\n"
    "  \"schema_version\": 1,\n"
    "  \"kdf\": \"argon2id\",\n"
    "  \"kdf_params\": {\n"
    "    \"memory_kib\": 65536,\n"
    "    \"iterations\": 3,\n"
    "    \"parallelism\": 4\n"
    "  },\n"
    "  \"salt_b64\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
    "  \"nonce_b64\": \"AAECAwQFBgcICQoL\",\n"
    "  \"ciphertext_b64\": \"3q2+7w==\"\n"
    "}";

// The text is compared with the literal before it is read back. A round trip alone would still
// pass if the writer and the reader changed a member name together.
TEST(VaultEnvelope, WritesTheTwelveLinesAndReadsThemBack) {
  const auto text = serialize_vault_envelope(SEALED);
  // A failed write stops the test here, because the next lines dereference the result.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, SEALED_TEXT);
  const auto read = parse_vault_envelope(*text);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, SEALED);
}

struct ReadCase {
  // Becomes part of the gtest name, so it must be unique in the table and use only letters, digits
  // and underscores.
  std::string name;
  std::string input;
  Envelope expected;
};

// Rows compare the whole record, so a value that lands in the wrong member fails even though the
// parse succeeded.
class EnvelopeReads : public ::testing::TestWithParam<ReadCase> {};
TEST_P(EnvelopeReads, AsTheWrittenRecord) {
  const auto read = parse_vault_envelope(GetParam().input);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    VaultEnvelope, EnvelopeReads,
    ::testing::Values(
        ReadCase{
            "OtherMemberOrder",
            R"({"ciphertext_b64":"3q2+7w==","nonce_b64":"AAECAwQFBgcICQoL","salt_b64":"AAECAwQFBgcICQoLDA0ODw==",)"
            R"("kdf_params":{"parallelism":4,"iterations":3,"memory_kib":65536},"kdf":"argon2id","schema_version":1})",
            SEALED},
        ReadCase{"UnknownNestedMembersSkipped",
                 R"({"schema_version":1,"note":{"a":[1,{"b":null}]},"kdf":"argon2id","kdf_params":{"memory_kib":65536,)"
                 R"("extra":[true],"iterations":3,"parallelism":4},"salt_b64":"AAECAwQFBgcICQoLDA0ODw==",)"
                 R"("nonce_b64":"AAECAwQFBgcICQoL","ciphertext_b64":"3q2+7w==","more":[[]]})",
                 SEALED},
        ReadCase{"ArrayForm", R"([1,"argon2id",[65536,3,4],"AAECAwQFBgcICQoLDA0ODw==","AAECAwQFBgcICQoL","3q2+7w=="])",
                 SEALED},
        ReadCase{"TrailingWhitespace",
                 R"([1,"argon2id",[65536,3,4],"AAECAwQFBgcICQoLDA0ODw==","AAECAwQFBgcICQoL","3q2+7w=="])"
                 "  \n\r\n\t ",
                 SEALED},
        ReadCase{"ValuesNotJudged", R"([2,"scrypt",[0,0,0],"","not base64!","\ud83d\ude00"])",
                 Envelope{2, "scrypt", {0, 0, 0}, "", "not base64!", "\xF0\x9F\x98\x80"}},
        ReadCase{"LargestU32", R"([1,"",[4294967295,3,4],"","",""])",
                 Envelope{1, "", {4294967295u, 3, 4}, "", "", ""}}),
    [](const auto& info) { return info.param.name; });

// Skipped members are not kept in the record, so reading and rewriting a file loses them. The
// one-line input also comes back in the twelve-line layout, since nothing of the original spacing
// is remembered.
TEST(VaultEnvelope, AnUnknownMemberIsGoneAfterARewrite) {
  const auto read = parse_vault_envelope(
      R"({"schema_version":1,"kdf":"argon2id","kdf_params":{"memory_kib":65536,"iterations":3,"parallelism":4},)"
      R"("salt_b64":"AAECAwQFBgcICQoLDA0ODw==","nonce_b64":"AAECAwQFBgcICQoL","ciphertext_b64":"3q2+7w==","x":{"y":1}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(serialize_vault_envelope(*read).value(), SEALED_TEXT);
}

struct EnvelopeErrorCase {
  std::string input;
  std::string error;  // the whole text, position included
};

class EnvelopeRefuses : public ::testing::TestWithParam<EnvelopeErrorCase> {};
TEST_P(EnvelopeRefuses, WithTheReaderText) {
  const auto read = parse_vault_envelope(GetParam().input);
  // Prints the input on failure because these rows carry no name, only the index gtest gives them.
  ASSERT_FALSE(read) << GetParam().input;
  EXPECT_EQ(read.error().to_string(), GetParam().error);
}
// A missing member is reported where its object closes: column 87 of an 87-character text, or
// column 75, where the inner kdf_params ends. If kdf and salt_b64 are both absent, kdf is named,
// being earlier in the record. A repeated key is refused at its closing quote, 20 + 16 = 36,
// before its second value is read. Too few array elements give a length error at the bracket, but
// a seventh element gives trailing characters at that element.
INSTANTIATE_TEST_SUITE_P(
    VaultEnvelope, EnvelopeRefuses,
    ::testing::Values(
        EnvelopeErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        EnvelopeErrorCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        EnvelopeErrorCase{R"({"schema_version":1,"kdf":"a","kdf_params":[1,2,3],"salt_b64":"s","ciphertext_b64":"c"})",
                          "missing field `nonce_b64` at line 1 column 87"},
        EnvelopeErrorCase{R"({"schema_version":1,"kdf_params":[1,2,3],"nonce_b64":"n","ciphertext_b64":"c"})",
                          "missing field `kdf` at line 1 column 78"},
        EnvelopeErrorCase{R"({"schema_version":1,"schema_version":1})",
                          "duplicate field `schema_version` at line 1 column 36"},
        EnvelopeErrorCase{R"([4294967296,"",[1,2,3],"","",""])",
                          "invalid value: integer `4294967296`, expected u32 at line 1 column 11"},
        EnvelopeErrorCase{R"([1,"",[-1,2,3],"","",""])",
                          "invalid value: integer `-1`, expected u32 at line 1 column 9"},
        EnvelopeErrorCase{R"([1,"",[1.5,2,3],"","",""])",
                          "invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
        EnvelopeErrorCase{R"([1,"",[1,2,3],null,"",""])", "invalid type: null, expected a string at line 1 column 18"},
        EnvelopeErrorCase{R"([1,"",[1,2],"","",""])",
                          "invalid length 2, expected struct KdfParams with 3 elements at line 1 column 11"},
        EnvelopeErrorCase{
            R"({"schema_version":1,"kdf":"a","kdf_params":{"memory_kib":1,"parallelism":2},"salt_b64":"",)"
            R"("nonce_b64":"","ciphertext_b64":""})",
            "missing field `iterations` at line 1 column 75"},
        EnvelopeErrorCase{R"([1,"argon2id"])",
                          "invalid length 2, expected struct Envelope with 6 elements at line 1 column 14"},
        EnvelopeErrorCase{R"([1,"",[1,2,3],"","","",7])", "trailing characters at line 1 column 24"},
        EnvelopeErrorCase{R"("envelope")",
                          "invalid type: string \"envelope\", expected struct Envelope at line 1 column 10"},
        EnvelopeErrorCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        EnvelopeErrorCase{R"([1,"",[1,2,3],"","",""] {})", "trailing characters at line 1 column 25"}));

// The parameters alone, at the value of "kdf_params".
struct KdfReadCase {
  std::string name;
  std::string input;
  // The alternative held selects the check: KdfParams means the read must succeed with these
  // values, a string means it must fail with exactly this text.
  std::variant<KdfParams, std::string> expected;
};

class KdfParamsReads : public ::testing::TestWithParam<KdfReadCase> {};
TEST_P(KdfParamsReads, GiveTheParametersOrTheExactError) {
  // Reads the parameters without an envelope around them, so columns count from the start of their
  // own text: "[65536,3]" fails at column 9.
  const auto read = json::read<KdfParams>(GetParam().input);
  if (const auto* error = std::get_if<std::string>(&GetParam().expected)) {
    ASSERT_FALSE(read) << GetParam().input;
    EXPECT_EQ(read.error().to_string(), *error);
  } else {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, std::get<KdfParams>(GetParam().expected));
  }
}
// Only integer tokens convert: 65536.0 is refused although its value is whole, and so is the
// quoted "65536". 4294967295 passes unchanged, while 4294967296 needs a 33rd bit. With memory_kib
// and parallelism both absent, the error names memory_kib, the earlier one.
INSTANTIATE_TEST_SUITE_P(
    VaultEnvelope, KdfParamsReads,
    ::testing::Values(
        KdfReadCase{"TableOrder", R"({"memory_kib":65536,"iterations":3,"parallelism":4})", KdfParams{65536, 3, 4}},
        KdfReadCase{"OtherOrder", R"({"parallelism":4,"memory_kib":65536,"iterations":3})", KdfParams{65536, 3, 4}},
        KdfReadCase{"ArrayForm", "[65536,3,4]", KdfParams{65536, 3, 4}},
        KdfReadCase{"ExtremesUnchanged", "[0,4294967295,0]", KdfParams{0, 4294967295u, 0}},
        KdfReadCase{"VersionSkipped", R"({"version":2,"memory_kib":1,"iterations":2,"parallelism":3})",
                    KdfParams{1, 2, 3}},
        KdfReadCase{"ArrayOfTwo", "[65536,3]",
                    "invalid length 2, expected struct KdfParams with 3 elements at line 1 column 9"},
        KdfReadCase{"MissingIterations", R"({"memory_kib":1,"parallelism":1})",
                    "missing field `iterations` at line 1 column 32"},
        KdfReadCase{"MissingMemoryAndLanes", R"({"iterations":1})", "missing field `memory_kib` at line 1 column 16"},
        KdfReadCase{"WholeFloat", R"({"memory_kib":65536.0})",
                    "invalid type: floating point `65536.0`, expected u32 at line 1 column 21"},
        KdfReadCase{"TwoTo32", R"({"memory_kib":4294967296})",
                    "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
        KdfReadCase{"Negative", R"({"memory_kib":-1})",
                    "invalid value: integer `-1`, expected u32 at line 1 column 16"},
        KdfReadCase{"AsText", R"({"memory_kib":"65536"})",
                    "invalid type: string \"65536\", expected u32 at line 1 column 21"},
        KdfReadCase{"Null", R"({"memory_kib":null})", "invalid type: null, expected u32 at line 1 column 18"},
        KdfReadCase{"MemoryTwice", R"({"memory_kib":1,"memory_kib":1})",
                    "duplicate field `memory_kib` at line 1 column 28"},
        KdfReadCase{"AString", R"("argon2id")",
                    "invalid type: string \"argon2id\", expected struct KdfParams at line 1 column 10"}),
    [](const auto& info) { return info.param.name; });

// The bounds the opener applies before deriving a key from stored values.
struct KdfCase {
  KdfParams params;
  // Compared in full, so the wording and the printed range are fixed along with the decision.
  std::string refusal;  // empty when accepted
};

class KdfBounds : public ::testing::TestWithParam<KdfCase> {};
TEST_P(KdfBounds, AcceptTheWrittenValuesAndASaneRangeAroundThem) {
  const auto checked = check_kdf_params(GetParam().params);
  if (GetParam().refusal.empty()) {
    EXPECT_TRUE(checked) << checked.error();
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), GetParam().refusal);
  }
}
// Each range includes both ends: memory 8192 and 1048576 pass while 8191 and 1048577 do not, and
// passes and lanes take 1 and 16 but not 0 or 17. A refused row changes one parameter of 65536, 3,
// 4, so the message can only be about that one. SEAL_KDF_PARAMS has its own row, so moving that
// constant outside the ranges fails here.
INSTANTIATE_TEST_SUITE_P(
    VaultEnvelope, KdfBounds,
    ::testing::Values(
        KdfCase{SEAL_KDF_PARAMS, ""}, KdfCase{{8192, 1, 1}, ""}, KdfCase{{1048576, 16, 16}, ""},
        KdfCase{{19456, 2, 1}, ""}, KdfCase{{262144, 4, 8}, ""},
        KdfCase{{0, 3, 4}, "vault key derivation memory 0 KiB is outside the accepted range 8192..1048576 KiB"},
        KdfCase{{8191, 3, 4}, "vault key derivation memory 8191 KiB is outside the accepted range 8192..1048576 KiB"},
        KdfCase{{1048577, 3, 4},
                "vault key derivation memory 1048577 KiB is outside the accepted range 8192..1048576 KiB"},
        KdfCase{{4294967295u, 3, 4},
                "vault key derivation memory 4294967295 KiB is outside the accepted range 8192..1048576 KiB"},
        KdfCase{{65536, 0, 4}, "vault key derivation passes 0 is outside the accepted range 1..16"},
        KdfCase{{65536, 17, 4}, "vault key derivation passes 17 is outside the accepted range 1..16"},
        KdfCase{{65536, 4294967295u, 4}, "vault key derivation passes 4294967295 is outside the accepted range 1..16"},
        KdfCase{{65536, 3, 0}, "vault key derivation lanes 0 is outside the accepted range 1..16"},
        KdfCase{{65536, 3, 17}, "vault key derivation lanes 17 is outside the accepted range 1..16"}));

// Parsing success says nothing about the cost of the stored parameters. Code that derives a key
// from a parsed envelope depends on check_kdf_params being called in between.
TEST(VaultEnvelope, ParametersReadFromAFileAreBoundedAfterReading) {
  const auto read = parse_vault_envelope(R"([1,"argon2id",[4294967295,4294967295,4294967295],"","",""])");
  ASSERT_TRUE(read) << "the reader does not judge values";
  EXPECT_FALSE(check_kdf_params(read->kdf_params));
}

}  // namespace
}  // namespace tavik::vault
