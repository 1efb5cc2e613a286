// The key vault's plaintext: exact compact text, defaults, kept unknown
// members and unknown provider kinds, and the refused non-finite write.

#include "tavik/vault/decrypted_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavik/testing/captured_log.h"

namespace tavik::vault {
namespace {

// Serializes and reports a failure with its text. The early return is needed because EXPECT does
// not stop the function, and a failed result has no bytes to read.
std::string text_of(const DecryptedKeys& keys) {
  const auto bytes = serialize_decrypted_keys(keys);
  EXPECT_TRUE(bytes) << bytes.error().to_string();
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

// A failed read is reported and gives empty keys, so the caller's comparison fails as well instead
// of reading a missing value.
DecryptedKeys read_keys(const std::string& text) {
  auto read = parse_decrypted_keys(text);
  EXPECT_TRUE(read) << read.error().to_string();
  return read ? std::move(*read) : DecryptedKeys{};
}

TEST(DecryptedKeys, ANewVaultIsOneLine) {
  // Integrations, voiceprints and calendar subscriptions are written even when empty, and a
  // missing token is written as null. The lists of removed and deleted voices and the extra voice
  // members are left out when empty.
  EXPECT_EQ(text_of(DecryptedKeys{}),
            R"({"schema_version":4,"providers":{},"integrations":[],"voiceprints":[],"calendar_subscriptions":[],)"
            R"("mcp_token":null})");
}

// Every member and nested record, with the optional ones present.
DecryptedKeys full_record() {
  DecryptedKeys keys;
  // Ollama is put in before Groq, yet the expected text has groq first: the order written does not
  // follow the order of insertion.
  keys.providers.configs[ProviderKind::Ollama] =
      ProviderConfig{std::nullopt, "llama3", "http://127.0.0.1:11434", 8192, {}};
  // The quotes and the newline in the key check that strings are escaped on writing and restored
  // on reading.
  keys.providers.configs[ProviderKind::Groq] =
      ProviderConfig{SecretText("gsk_\"x\"\n"), std::nullopt, std::nullopt, std::nullopt, {}};
  // The three integrations cover the three kinds of auth, bearer, none and header. Their payload
  // flags differ, so two flags swapped by the writer or the reader would show.
  keys.integrations.push_back(Integration{"i1",
                                          "Hook",
                                          true,
                                          Webhook{"https://h.example/x", BearerAuth{SecretText("tok")}},
                                          PayloadSelection{true, false, true},
                                          {}});
  keys.integrations.push_back(
      Integration{"i2", "Plain", false, Webhook{"https://p.example", NoAuth{}}, PayloadSelection{}, {}});
  keys.integrations.push_back(Integration{
      "i3", "Hdr", true, Webhook{"u", HeaderAuth{"X-Key", SecretText("v")}}, PayloadSelection{false, true, false}, {}});
  Voiceprint voice;
  voice.id = "vp1";
  voice.display_name = "Åsa";
  // 0.1f has no exact binary form. The expected text is 0.1, so the writer must use the short form
  // of the float and not the longer digits of the same value widened to a double.
  voice.vector = {0.5f, -1.0f, 0.1f};
  // The empty inner vector must survive as [] and not be dropped.
  voice.vectors = {{1.0f}, {}};
  // The absent fourth value, legacy, is left out of the text altogether, unlike the voiceprint's
  // email and contact_id, which are written as null.
  voice.samples.push_back(Sample{"s1", "d1", 2, std::nullopt, "m", "AAAAPw==", 1700000000, {}});
  voice.created_at_unix_seconds = -5;
  voice.updated_at_unix_seconds = 9;
  voice.session_ids = {"s1"};
  // A member the reader does not know is kept in extra and written after the known ones of its
  // record.
  voice.extra["zeta"] = json::Value(1);
  keys.voiceprints.push_back(voice);
  // Here the diarization id is the absent one. It is left out too, while the speaker and legacy
  // numbers are written.
  keys.voice_removed.push_back(Removed{"vp1", "s2", std::nullopt, 1, 7, 100, {}});
  keys.voice_deleted.push_back(Tombstone{"vp0", 50, "vp1", {}});
  // Added as b, then a, but expected as a, then b: these members are written sorted by name.
  keys.voices_extra["b"] = json::Value(true);
  keys.voices_extra["a"] = json::Value(json::Array{});
  keys.calendar_subscriptions.push_back(
      CalendarSubscription{"c1", "Work", "webcal://x", true, "#112233", "t1", {"u1", "u2"}, {}});
  keys.mcp_token = SecretText("mcp-secret");
  return keys;
}

// The expected text is spelled out by hand and used for both writing and reading, so a matching
// mistake in writer and reader cannot hide itself. The backslashes in the groq key are part of the
// JSON, because these are raw strings.
const std::string FULL_TEXT =
    R"({"schema_version":4,"providers":{"groq":{"api_key":"gsk_\"x\"\n","model":null,"base_url":null,)"
    R"("context_tokens":null},"ollama":{"api_key":null,"model":"llama3","base_url":"http://127.0.0.1:11434",)"
    R"("context_tokens":8192}},"integrations":[{"id":"i1","name":"Hook","enabled":true,"kind":{"kind":"webhook",)"
    R"("url":"https://h.example/x","auth":{"type":"bearer","token":"tok"}},"payloads":{"summary":true,)"
    R"("notes":false,"transcript":true}},{"id":"i2","name":"Plain","enabled":false,"kind":{"kind":"webhook",)"
    R"("url":"https://p.example","auth":{"type":"none"}},"payloads":{"summary":false,"notes":false,)"
    R"("transcript":false}},{"id":"i3","name":"Hdr","enabled":true,"kind":{"kind":"webhook","url":"u",)"
    R"("auth":{"type":"header","name":"X-Key","value":"v"}},"payloads":{"summary":false,"notes":true,)"
    R"("transcript":false}}],"voiceprints":[{"id":"vp1","display_name":"Åsa","email":null,)"
    R"("vector":[0.5,-1.0,0.1],"vectors":[[1.0],[]],"samples":[{"session":"s1","diarization_id":"d1",)"
    R"("speaker":2,"model":"m","v":"AAAAPw==","at":1700000000}],"created_at_unix_seconds":-5,)"
    R"("updated_at_unix_seconds":9,"session_ids":["s1"],"contact_id":null,"zeta":1}],)"
    R"("voice_removed":[{"voice":"vp1","session":"s2","speaker":1,"legacy":7,"at":100}],)"
    R"("voice_deleted":[{"id":"vp0","at":50,"into":"vp1"}],"voices_extra":{"a":[],"b":true},)"
    R"("calendar_subscriptions":[{"id":"c1","name":"Work","url":"webcal://x","enabled":true,)"
    R"("color_hex":"#112233","tag_id":"t1","dismissed_event_uids":["u1","u2"]}],"mcp_token":"mcp-secret"})";

TEST(DecryptedKeys, WritesEveryRecordInTableOrderAndReadsItBack) {
  const DecryptedKeys keys = full_record();
  EXPECT_EQ(text_of(keys), FULL_TEXT);
  // Comparing whole records also covers what the text alone cannot show, such as a value read into
  // the wrong member.
  EXPECT_EQ(read_keys(FULL_TEXT), keys);
}

TEST(DecryptedKeys, ReadsAbsentMembersAsTheirDefaults) {
  // Members come in another order than the writer's: providers stand before schema_version, and
  // the integration's url stands before its kind tag. Reading must not depend on the order.
  const DecryptedKeys keys = read_keys(
      R"({"providers":{},"schema_version":3,"integrations":[{"id":"i","name":"n","kind":{"url":"u","kind":"webhook",)"
      R"("auth":{"type":"none"}}}],"calendar_subscriptions":[{"id":"c","name":"n","url":"u"}]})");
  // The version that was read is kept; reading does not raise it to the current one.
  EXPECT_EQ(keys.schema_version, 3u);
  ASSERT_EQ(keys.integrations.size(), 1u);
  // An absent enabled means true, but absent payloads mean that nothing is sent: each flag is
  // false.
  EXPECT_TRUE(keys.integrations[0].enabled);
  EXPECT_EQ(keys.integrations[0].payloads, (PayloadSelection{false, false, false}));
  ASSERT_EQ(keys.calendar_subscriptions.size(), 1u);
  // The colour is the default for a subscription that names none.
  EXPECT_EQ(keys.calendar_subscriptions[0],
            (CalendarSubscription{"c", "n", "u", true, "#5BA3D0", std::nullopt, {}, {}}));
  EXPECT_TRUE(keys.voiceprints.empty());
  EXPECT_TRUE(keys.voice_removed.empty());
  EXPECT_TRUE(keys.voice_deleted.empty());
  EXPECT_TRUE(keys.voices_extra.empty());
  EXPECT_FALSE(keys.mcp_token.has_value());
  // Empty voice lists are not written and read back empty again.
  EXPECT_EQ(read_keys(text_of(keys)), keys);
}

TEST(DecryptedKeys, ReadsNullOptionalMembersAsNone) {
  const DecryptedKeys keys = read_keys(
      R"({"schema_version":4,"providers":{"local":{"api_key":null,"model":null,"base_url":null,"context_tokens":null}},)"
      R"("mcp_token":null})");
  // Null and absent mean the same for these optional members, so the result equals a default
  // config. Null in place of a whole map or list is refused instead, as the cases further down
  // show.
  EXPECT_EQ(keys.providers.configs.at(ProviderKind::Local), ProviderConfig{});
}

// The sound form of the rewrite: what a newer version wrote stays, so a
// downgrade after an upgrade loses no API key or setting.
TEST(DecryptedKeys, KeepsUnknownProviderKindsAndUnknownMembersAcrossARewrite) {
  // Holds unknown data at four levels: a provider kind, a member of a known provider, members of
  // an integration and a subscription, and a member of the vault itself.
  const std::string newer =
      R"({"schema_version":5,"providers":{"mistral":{"api_key":"mk","tier":2},"openai":{"api_key":"sk",)"
      R"("model":null,"base_url":null,"context_tokens":null,"org":"o1"},"anthropic":{}},"integrations":[{"id":"i",)"
      R"("name":"n","enabled":true,"kind":{"kind":"webhook","url":"u","auth":{"type":"none"}},"payloads":)"
      R"({"summary":false,"notes":false,"transcript":false},"retries":3}],"voiceprints":[],)"
      R"("calendar_subscriptions":[{"id":"c","name":"n","url":"u","enabled":true,"color_hex":"#5BA3D0",)"
      R"("tag_id":null,"dismissed_event_uids":[],"refresh_minutes":15}],"mcp_token":null,"audit":{"on":true}})";
  const DecryptedKeys keys = read_keys(newer);
  // Only openai and anthropic are counted here. The unknown kind is kept apart, so code that goes
  // through configs does not meet it.
  EXPECT_EQ(keys.providers.configs.size(), 2u);
  ASSERT_EQ(keys.providers.unknown_kinds.count("mistral"), 1u);
  // The rewrite is not byte for byte the input. The empty anthropic config gains its null members
  // and mistral moves behind the known kinds, while unknown members stay at the end of their own
  // objects and the version stays 5.
  EXPECT_EQ(text_of(keys),
            R"({"schema_version":5,"providers":{"openai":{"api_key":"sk","model":null,"base_url":null,)"
            R"("context_tokens":null,"org":"o1"},"anthropic":{"api_key":null,"model":null,"base_url":null,)"
            R"("context_tokens":null},"mistral":{"api_key":"mk","tier":2}},"integrations":[{"id":"i","name":"n",)"
            R"("enabled":true,"kind":{"kind":"webhook","url":"u","auth":{"type":"none"}},"payloads":)"
            R"({"summary":false,"notes":false,"transcript":false},"retries":3}],"voiceprints":[],)"
            R"("calendar_subscriptions":[{"id":"c","name":"n","url":"u","enabled":true,"color_hex":"#5BA3D0",)"
            R"("tag_id":null,"dismissed_event_uids":[],"refresh_minutes":15}],"mcp_token":null,"audit":{"on":true}})");
}

// One text that must be refused, with the exact message expected for it.
struct ErrorCase {
  std::string input;
  std::string error;  // the message; the position is checked to be there
};

class DecryptedKeysRefuses : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(DecryptedKeysRefuses, WithTheReaderText) {
  const auto read = parse_decrypted_keys(GetParam().input);
  ASSERT_FALSE(read) << GetParam().input;
  EXPECT_EQ(read.error().message(), GetParam().error);
  // Only the presence of a position is checked, so the cases need not spell out line and column.
  EXPECT_TRUE(read.error().has_position());
}
// These faults lie outside a single list element or break the JSON itself, so the whole read
// fails. The trailing comma sits inside a subscription, but text that is not valid JSON cannot be
// kept as a value. The number 4294967296 is 2^32, one more than a u32 can hold. A repeated member
// is refused at the top level and inside a provider, so neither value silently wins.
INSTANTIATE_TEST_SUITE_P(
    DecryptedKeys, DecryptedKeysRefuses,
    ::testing::Values(
        ErrorCase{R"({"providers":{}})", "missing field `schema_version`"},
        ErrorCase{R"({"schema_version":4})", "missing field `providers`"},
        ErrorCase{R"({"schema_version":4,"providers":null})", "invalid type: null, expected a map"},
        ErrorCase{R"({"schema_version":4,"providers":{},"schema_version":4})", "duplicate field `schema_version`"},
        ErrorCase{R"({"schema_version":4,"providers":{},"integrations":null})",
                  "invalid type: null, expected a sequence"},
        ErrorCase{R"({"schema_version":4,"providers":{"groq":{"context_tokens":4294967296}}})",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"schema_version":4,"providers":{"groq":{"model":"a","model":"b"}}})", "duplicate field `model`"},
        ErrorCase{R"({"schema_version":4,"providers":{},"voiceprints":{}})", "invalid type: map, expected a sequence"},
        ErrorCase{R"({"schema_version":4,"providers":{},"calendar_subscriptions":[{"id":"c",}]})", "trailing comma"},
        ErrorCase{R"({"schema_version":4,"providers":{},"mcp_token":5})",
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{R"([4,{}])", "invalid type: sequence, expected struct DecryptedKeys"}));

// An element of one of the vault's lists that this version cannot read (a
// newer version's integration kind, a damaged entry) must not lock the user
// out of the whole vault: the vault opens without it, keeps it as it was
// read, writes it back at the end of its list and says which one it was.
class DecryptedKeysKeeps : public ::testing::TestWithParam<std::string> {};
TEST_P(DecryptedKeysKeeps, AnElementItCannotRead) {
  testing::CapturedLog log;
  const auto read = parse_decrypted_keys(GetParam());
  ASSERT_TRUE(read) << read.error().to_string();
  // Adds up the three lists the cases use. One kept element in total, together with the empty
  // lists checked below, means that it was set aside and not also read in part.
  const std::size_t kept = read->integrations_unread.values.size() + read->calendar_subscriptions_unread.values.size() +
                           read->voiceprints_unread.values.size();
  EXPECT_EQ(kept, 1u);
  EXPECT_TRUE(read->integrations.empty() && read->calendar_subscriptions.empty() && read->voiceprints.empty());
  // Written back, the element reads as the same value again.
  const std::string rewritten = text_of(*read);
  const auto original = json::parse(GetParam());
  const auto again = json::parse(rewritten);
  ASSERT_TRUE(original && again);
  // The lists are compared as parsed values, not as text, because a kept element may be written
  // with its members in another order. Lists absent from the input are skipped, since the writer
  // adds them as empty ones.
  for (const char* list : {"integrations", "calendar_subscriptions", "voiceprints"}) {
    if (const json::Value* members = original->find(list)) {
      EXPECT_EQ(*again->find(list), *members) << list;
    }
  }
  const auto records = log.records();
  // One bad element gives exactly one warning. The start of the message, which names the list,
  // differs by case, so only its end is compared.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::LogLevel::Warn);
  EXPECT_TRUE(records[0].message.ends_with(" element 0 cannot be read by this version; kept as it is"))
      << records[0].message;
}
// Each input is valid JSON with one bad element at position 0. The cases go through a missing id,
// kind, tag, url, auth or auth member, an auth type that is not known, and a null where a flag is
// expected. For subscriptions they leave out the name or the url. For voiceprints they give a time
// with a fraction, no time at all, and a null inside the vector.
INSTANTIATE_TEST_SUITE_P(
    DecryptedKeys, DecryptedKeysKeeps,
    ::testing::Values(
        R"({"schema_version":4,"providers":{},"integrations":[{"name":"n"}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n"}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n","kind":{"url":"u"}}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n","kind":{"kind":"webhook",)"
            R"("auth":{"type":"none"}}}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n","kind":{"kind":"webhook",)"
            R"("url":"u"}}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n","kind":{"kind":"webhook",)"
            R"("url":"u","auth":{}}}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n","kind":{"kind":"webhook",)"
            R"("url":"u","auth":{"type":"basic"}}}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n","kind":{"kind":"webhook",)"
            R"("url":"u","auth":{"type":"bearer"}}}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n","kind":{"kind":"webhook",)"
            R"("url":"u","auth":{"type":"header","name":"X"}}}]})",
        R"({"schema_version":4,"providers":{},"integrations":[{"id":"i","name":"n","enabled":null,)"
            R"("kind":{"kind":"webhook","url":"u","auth":{"type":"none"}}}]})",
        R"({"schema_version":4,"providers":{},"calendar_subscriptions":[{"id":"c","url":"u"}]})",
        R"({"schema_version":4,"providers":{},"calendar_subscriptions":[{"id":"c","name":"n"}]})",
        R"({"schema_version":4,"providers":{},"voiceprints":[{"id":"v","display_name":"d",)"
            R"("created_at_unix_seconds":1.5}]})",
        R"({"schema_version":4,"providers":{},"voiceprints":[{"id":"v","display_name":"d"}]})",
        R"({"schema_version":4,"providers":{},"voiceprints":[{"id":"v","display_name":"d",)"
            R"("created_at_unix_seconds":1,"vector":[null]}]})"));

// Mixes readable and unreadable elements in the same lists, to check the order they are written in
// and what the log says about them.
TEST(DecryptedKeys, KeptElementsFollowTheReadOnesAndNameOnlyTheirPlace) {
  testing::CapturedLog log;
  const std::string text =
      R"({"schema_version":4,"providers":{},"integrations":[{"id":"i1","name":"Slack","kind":{"kind":"slack",)"
      R"("token":"xoxb-secret-1"}},{"id":"i2","name":"Hook","kind":{"kind":"webhook","url":"u","auth":{"type":"none"}}}],)"
      R"("voice_removed":[{"at":1},{"voice":"v","at":2}],"voice_deleted":[{"id":"t","at":"soon"}]})";
  const auto read = parse_decrypted_keys(text);
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->integrations.size(), 1u);
  EXPECT_EQ(read->integrations[0].id, "i2");
  // Positions count in the list as it was read. The unreadable integration was element 0, although
  // the readable one after it is now integrations[0].
  EXPECT_EQ(read->integrations_unread.positions, (std::vector<std::size_t>{0}));
  EXPECT_EQ(read->voice_removed.size(), 1u);
  EXPECT_EQ(read->voice_removed_unread.positions, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(read->voice_deleted.empty());
  EXPECT_EQ(read->voice_deleted_unread.positions, (std::vector<std::size_t>{0}));
  // Readable elements come first and the kept ones follow, so i2 now stands before i1. The members
  // of a kept element come out sorted by name, as in "at" before "id", while its values are
  // unchanged.
  EXPECT_EQ(text_of(*read),
            R"({"schema_version":4,"providers":{},"integrations":[{"id":"i2","name":"Hook","enabled":true,)"
            R"("kind":{"kind":"webhook","url":"u","auth":{"type":"none"}},"payloads":{"summary":false,"notes":false,)"
            R"("transcript":false}},{"id":"i1","kind":{"kind":"slack","token":"xoxb-secret-1"},"name":"Slack"}],)"
            R"("voiceprints":[],"voice_removed":[{"voice":"v","at":2},{"at":1}],"voice_deleted":[{"at":"soon","id":"t"}],)"
            R"("calendar_subscriptions":[],"mcp_token":null})");
  std::vector<std::string> warnings;
  for (const auto& record : log.records()) {
    // A kept element may hold a token or a private name, so the log may give only its list and
    // position. Both the token's text and the integration's name are searched for in each record.
    EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("Slack"), std::string::npos) << record.message;
    warnings.push_back(record.message);
  }
  // The order of the warnings is checked too: voice_deleted is reported before voice_removed,
  // although it comes later in the text.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "vault: integrations element 0 cannot be read by this version; kept as it is",
                          "vault: voice_deleted element 0 cannot be read by this version; kept as it is",
                          "vault: voice_removed element 0 cannot be read by this version; kept as it is"}));
}

// A NaN in an embedding would be written as null, which the reader refuses:
// one bad voiceprint would make the whole vault unreadable. The write is
// refused instead.
class NonFiniteEmbedding : public ::testing::TestWithParam<float> {};
TEST_P(NonFiniteEmbedding, RefusesTheWrite) {
  DecryptedKeys in_vector = full_record();
  // Replaces one number in the middle of the single vector; the rest of the record stays valid, so
  // nothing else can cause the refusal.
  in_vector.voiceprints[0].vector[1] = GetParam();
  const auto first = serialize_decrypted_keys(in_vector);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), NON_FINITE_EMBEDDING_MESSAGE);

  DecryptedKeys in_vectors = full_record();
  // Put behind a good value in the nested list, so the check must go through each inner vector to
  // its end.
  in_vectors.voiceprints[0].vectors[0].push_back(GetParam());
  const auto second = serialize_decrypted_keys(in_vectors);
  ASSERT_FALSE(second);
  // Both fields give the same message, and the write as a whole is refused; the voiceprint is not
  // left out to save the rest.
  EXPECT_EQ(second.error().message(), NON_FINITE_EMBEDDING_MESSAGE);
}
// Both infinities are included because a test for NaN alone would let them through, and JSON has
// no number for them either.
INSTANTIATE_TEST_SUITE_P(DecryptedKeys, NonFiniteEmbedding,
                         ::testing::Values(std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity()));

// The names are part of the stored format: they are the member names under providers, so a changed
// spelling would turn a known provider into an unknown kind when an existing vault is read. An
// empty optional must give a bare null, not a quoted string.
TEST(ProviderKind, IsWrittenByNameOrAsNull) {
  struct Case {
    std::optional<ProviderKind> kind;
    std::string text;
  };
  const Case cases[] = {{ProviderKind::Groq, R"("groq")"},           {ProviderKind::Openai, R"("openai")"},
                        {ProviderKind::Anthropic, R"("anthropic")"}, {ProviderKind::LmStudio, R"("lm_studio")"},
                        {ProviderKind::Ollama, R"("ollama")"},       {ProviderKind::TavikGateway, R"("tavik_gateway")"},
                        {ProviderKind::Local, R"("local")"},         {std::nullopt, "null"}};
  for (const Case& test : cases) {
    // A new writer for each case, so that each result is one complete JSON value and holds nothing
    // from the case before.
    json::Writer writer;
    serialize_provider_kind(writer, test.kind);
    EXPECT_EQ(writer.take_result().value(), test.text);
  }
}

}  // namespace
}  // namespace tavik::vault
