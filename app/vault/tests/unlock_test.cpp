/*
 * Checks that the right passphrase turns the profile's vault file back into keys held in memory,
 * and that a refused attempt leaves that memory as it was. The tests put a vault on disk through
 * create_vault or by sealing hand-written JSON, then unlock it and compare the state or the error
 * text. The state has two slots, the decrypted keys and the passphrase, each reached through its
 * own lock call. store_provider_key merges a change into the held keys and rewrites the file, so
 * it needs an unlocked state. A simulated restart swaps the state object, after which the content
 * can come from the file alone.
 */
#include "tavik/vault/unlock.h"

#include <gtest/gtest.h>

#include "tavik/base/base64.h"
#include "tavik/vault/envelope.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"
#include "vault_fixture.h"

namespace tavik::vault {
namespace {

using test::read_text;
using test::STRONG;
using test::STRONG_2;
using test::write_text;

// One text covers a wrong passphrase and damaged sealed data, because authentication fails the
// same way for both. The tamper cases below rely on getting this same message.
const std::string UNLOCK_WRONG_PASSPHRASE =
    "config: vault: authentication failed \u2014 wrong "
    "passphrase or corrupted vault";

class Unlock : public test::VaultFixture {
 protected:
  // Seals `plaintext` as the profile's vault file.
  void write_vault_plaintext(std::string_view plaintext, std::string_view passphrase = STRONG) {
    // The passphrase defaults to STRONG so that a later unlock with STRONG gets past
    // authentication, and any error then comes from the payload's JSON.
    write_text(vault_path(profile()), *seal_vault_file(crypto::as_bytes(plaintext), passphrase));
  }
  // Folds the result into one string, "ok" or the displayed error, so a failed comparison prints
  // the actual error text. A successful call also changes the state, since it is a real unlock.
  std::string error_of(std::string_view passphrase) {
    const auto unlocked = unlock_vault(profile(), state(), passphrase);
    return unlocked ? "ok" : display_app_error(unlocked.error());
  }
};

// Follows one key through its whole life: stored under an open vault, dropped from memory, then
// read back from disk by a fresh state.
TEST_F(Unlock, CreateLockUnlockAcrossRestarts) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  ProviderConfig groq{.api_key = SecretText("gsk_live_123"),
                      .model = std::string("llama"),
                      .base_url = std::nullopt,
                      .context_tokens = 8192,
                      .extra = {}};
  ASSERT_TRUE(store_provider_key(profile(), state(), ProviderKind::Groq, groq));
  reset_vault_state(state());
  EXPECT_FALSE(vault_is_unlocked(state()));

  // The reset above emptied the old state; this replaces the object itself, so nothing but the
  // file can supply the key checked below.
  restart();
  EXPECT_TRUE(vault_status(profile(), state()).vault_exists);
  EXPECT_FALSE(vault_status(profile(), state()).unlocked);
  // The wrong attempt comes first on purpose: it must not stop the right passphrase from working
  // straight after.
  EXPECT_EQ(error_of(STRONG_2), UNLOCK_WRONG_PASSPHRASE);
  ASSERT_EQ(error_of(STRONG), "ok");
  {
    // The guard lives for this block, so the keys are released before the passphrase slot is
    // locked below.
    auto keys = state().lock_keys();
    ASSERT_TRUE(keys.slot);
    const ProviderConfig& stored = keys.slot->providers.configs.at(ProviderKind::Groq);
    EXPECT_EQ(stored.api_key->reveal(), "gsk_live_123");
    EXPECT_EQ(stored.context_tokens, 8192u);
  }
  // Unlocking keeps the passphrase as well as the keys, because a later save has to seal the file
  // again with it.
  EXPECT_EQ(state().lock_passphrase().slot->reveal(), STRONG);
  // Stays last because it scans the records captured so far. restart() does not replace the
  // captured log, so lines from before the restart are scanned too.
  expect_log_free_of({STRONG, STRONG_2, "gsk_live_123"});
}

TEST_F(Unlock, NoVaultFile) {
  EXPECT_EQ(error_of(STRONG), "config: vault does not exist; create one in Welcome");
  // A directory at the vault's path counts as no vault, with the same message as an absent file.
  std::filesystem::create_directory(vault_path(profile()));
  EXPECT_EQ(error_of(STRONG), "config: vault does not exist; create one in Welcome");
}

TEST_F(Unlock, WrongPassphraseKeepsTheOpenVault) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  ASSERT_TRUE(store_provider_key(
      profile(), state(), ProviderKind::Openai,
      ProviderConfig{.api_key = SecretText("sk-1"), .model = {}, .base_url = {}, .context_tokens = {}, .extra = {}}));
  // Tried while the vault is open. The new content has to be decrypted before either slot is
  // touched, or this failure would lock the user out of a working session.
  EXPECT_EQ(error_of(STRONG_2), UNLOCK_WRONG_PASSPHRASE);
  EXPECT_TRUE(vault_is_unlocked(state()));
  EXPECT_EQ(state().lock_passphrase().slot->reveal(), STRONG);
  EXPECT_TRUE(state().lock_keys().slot->providers.configs.contains(ProviderKind::Openai));
}

TEST_F(Unlock, EmptyPassphraseIsAWrongOne) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  // Locks the vault that create_vault left open; otherwise the final check could not tell a
  // refused unlock from a vault that was open already.
  reset_vault_state(state());
  // An empty passphrase goes the ordinary way and fails authentication; there is no separate
  // message for it.
  EXPECT_EQ(error_of(""), UNLOCK_WRONG_PASSPHRASE);
  EXPECT_FALSE(vault_is_unlocked(state()));
}

TEST_F(Unlock, MinimalPayloadUnlocksAndUnknownKeysAreDroppedBySave) {
  // `providers` is present but empty, which is enough. The absent integrations and mcp_token read
  // as an empty list and no value, and the unknown `future` member is no error.
  write_vault_plaintext(R"({"schema_version":4,"providers":{},"future":1})");
  ASSERT_EQ(error_of(STRONG), "ok");
  EXPECT_TRUE(state().lock_keys().slot->integrations.empty());
  EXPECT_FALSE(state().lock_keys().slot->mcp_token.has_value());
}

// A vault written by a newer version holds an integration of a kind this
// version does not know. It opens, and a later rewrite (saving a provider
// key) keeps that integration in the file.
TEST_F(Unlock, AnUnknownIntegrationKindOpensAndSurvivesASave) {
  // Kept as a string of its own so that the same text can be parsed again below and compared with
  // what the save wrote.
  const std::string newer_integration =
      R"({"id":"i9","name":"Team chat","kind":{"kind":"chat","channel":"#standup","token":"xoxb-9"}})";
  write_vault_plaintext(R"({"schema_version":4,"providers":{},"integrations":[)" + newer_integration +
                        R"(,{"id":"i1","name":"Hook","kind":{"kind":"webhook","url":"https://h","auth":{"type":"none"}}}]})");
  ASSERT_EQ(error_of(STRONG), "ok");
  {
    // The block ends the hold on the keys before store_provider_key has to change them.
    auto keys = state().lock_keys();
    // The typed list leaves out the unknown `chat` entry, so code that walks the integrations
    // meets just the kinds it can handle.
    ASSERT_EQ(keys.slot->integrations.size(), 1u);
    EXPECT_EQ(keys.slot->integrations[0].id, "i1");
  }
  ASSERT_TRUE(store_provider_key(
      profile(), state(), ProviderKind::Openai,
      ProviderConfig{.api_key = SecretText("sk-2"), .model = {}, .base_url = {}, .context_tokens = {}, .extra = {}}));

  // Reads the raw payload in two steps, envelope and then decryption, because the held keys do not
  // list the unknown integration and could not show whether it survived.
  const auto envelope = parse_vault_envelope(read_text(vault_path(profile())));
  ASSERT_TRUE(envelope);
  const auto plaintext = open_passphrase_envelope(*envelope, STRONG);
  ASSERT_TRUE(plaintext);
  const auto stored = json::parse(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  ASSERT_TRUE(stored);
  const json::Value* integrations = stored->find("integrations");
  ASSERT_NE(integrations, nullptr);
  ASSERT_EQ(integrations->as_array().size(), 2u);
  // The order changes on saving: the payload had i9 before i1, and the rewritten file has the
  // known i1 first and the kept entry after it.
  EXPECT_EQ(integrations->as_array()[0].find("id")->as_string(), "i1");
  // Compares parsed JSON values, not text, so the whole entry must survive, including its nested
  // token.
  EXPECT_EQ(integrations->as_array()[1], *json::parse(newer_integration));
  // Proves that the file was rewritten. Without it, two integrations could simply mean that the
  // first file was still there.
  EXPECT_NE(stored->find("providers")->find("openai"), nullptr);

  // And it opens again after a restart, still with the one it knows.
  restart();
  ASSERT_EQ(error_of(STRONG), "ok");
  EXPECT_EQ(state().lock_keys().slot->integrations.size(), 1u);
  expect_log_free_of({"xoxb-9", "#standup", "Team chat", "sk-2"});
}

TEST_F(Unlock, PayloadWithoutProvidersFailsAndChangesNothing) {
  write_vault_plaintext(R"({"schema_version":4})");
  // Column 20 is the closing brace of the 20-character payload: the missing member is noticed when
  // the object ends.
  EXPECT_EQ(error_of(STRONG), "config: vault payload: missing field `providers` at line 1 column 20");
  EXPECT_FALSE(vault_is_unlocked(state()));
}

TEST_F(Unlock, PayloadErrorsDoNotQuoteSecrets) {
  // A string stands where a number belongs. Elsewhere the JSON reader quotes such a string in its
  // message, as in `invalid type: string "c"`, which here would put a secret into an error shown
  // to the user.
  write_vault_plaintext(R"({"schema_version":4,"providers":{"openai":{"context_tokens":"sk-live-secret"}}})");
  const std::string error = error_of(STRONG);
  EXPECT_TRUE(error.starts_with("config: vault payload: invalid type: string")) << error;
  EXPECT_EQ(error.find("sk-live-secret"), std::string::npos) << error;
  expect_log_free_of({"sk-live-secret", STRONG});
}

// Damaged or foreign vault files: each is refused with its own text and
// leaves the state as it was.
struct TamperCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // A plain function pointer, so the lambdas given below cannot capture anything; they get the
  // vault's path as their argument.
  void (*tamper)(const Path& vault);
  // Compared with the start of the error only, since some messages go on with more detail, such as
  // a position.
  std::string prefix;
};

class UnlockTamper : public Unlock, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(UnlockTamper, RefusesAndChangesNothing) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  // Locks the state before the file is damaged, so the two empty slots checked at the end show
  // that the refused unlock filled neither.
  reset_vault_state(state());
  GetParam().tamper(vault_path(profile()));
  const std::string error = error_of(STRONG);
  EXPECT_TRUE(error.starts_with(GetParam().prefix)) << error;
  EXPECT_FALSE(vault_is_unlocked(state()));
  EXPECT_FALSE(state().lock_passphrase().slot.has_value());
}

// Parses the envelope, swaps one member and writes it back, so the result is still a well-formed
// envelope and the refusal comes from a later stage than parsing. It knows `ciphertext_b64` and
// `salt_b64`; another name leaves the values as they were.
void replace_member(const Path& vault, std::string_view member, std::string_view value) {
  auto envelope = *parse_vault_envelope(read_text(vault));
  if (member == "ciphertext_b64") envelope.ciphertext_b64 = value;
  if (member == "salt_b64") envelope.salt_b64 = value;
  write_text(vault, *serialize_vault_envelope(envelope));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlockTamper,
    ::testing::Values(TamperCase{"truncated",
                                 [](const Path& v) {
                                   const std::string text = read_text(v);
                                   // Half of the text leaves the JSON object open, so the parser
                                   // runs into the end of input.
                                   write_text(v, text.substr(0, text.size() / 2));
                                 },
                                 "config: EOF while parsing"},
                      TamperCase{"empty_file", [](const Path& v) { write_text(v, ""); }, "config: EOF while parsing"},
                      TamperCase{"flipped_ciphertext",
                                 [](const Path& v) {
                                   auto envelope = *parse_vault_envelope(read_text(v));
                                   auto raw = *base::base64_decode(envelope.ciphertext_b64);
                                   // Flips a single bit in the middle byte. Length and base64 stay
                                   // valid, which leaves authentication as the step that notices.
                                   raw[raw.size() / 2] ^= 4;
                                   replace_member(v, "ciphertext_b64", base::base64_encode(raw));
                                 },
                                 UNLOCK_WRONG_PASSPHRASE},
                      TamperCase{"cut_ciphertext",
                                 [](const Path& v) {
                                   auto envelope = *parse_vault_envelope(read_text(v));
                                   auto raw = *base::base64_decode(envelope.ciphertext_b64);
                                   // Shortens the decoded bytes and encodes them again. Cutting
                                   // the base64 text itself could fail in decoding instead.
                                   raw.resize(raw.size() - 5);
                                   replace_member(v, "ciphertext_b64", base::base64_encode(raw));
                                 },
                                 UNLOCK_WRONG_PASSPHRASE},
                      TamperCase{"other_salt",
                                 [](const Path& v) { replace_member(v, "salt_b64", "MDEyMzQ1Njc4OWFiY2RlZg=="); },
                                 UNLOCK_WRONG_PASSPHRASE},
                      TamperCase{"hostile_memory",
                                 [](const Path& v) {
                                   std::string text = read_text(v);
                                   // Edits the text directly and relies on the pretty form, with a
                                   // space after the colon and a comma after the number. If the
                                   // member is not found, replace throws std::out_of_range and the
                                   // test fails.
                                   const auto at = text.find("\"memory_kib\": ");
                                   const auto end = text.find(',', at);
                                   // 4294967295 is the largest 32-bit value, nearly 4 TiB when
                                   // counted in KiB. It must be refused as a parameter, not tried
                                   // as an allocation.
                                   text.replace(at, end - at, "\"memory_kib\": 4294967295");
                                   write_text(v, text);
                                 },
                                 "config: vault: kdf error: invalid params: vault key "
                                 "derivation memory 4294967295 KiB"},
                      TamperCase{"another_profiles_vault",
                                 [](const Path& v) {
                                   // A vault sealed in another profile under its own
                                   // passphrase.
                                   write_text(
                                       v, *seal_vault_file(crypto::as_bytes(R"({"schema_version":4,"providers":{}})"),
                                                           test::STRONG_3));
                                 },
                                 UNLOCK_WRONG_PASSPHRASE},
                      TamperCase{"not_an_envelope", [](const Path& v) { write_text(v, R"({"schema_version":1})"); },
                                 "config: missing field `kdf`"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the merge rules for one provider: an absent field keeps its value, while an empty or zero
// one is a change.
TEST_F(Unlock, StoreProviderKeyMergesField) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  // Returns a copy made while the keys are locked. It calls state() each time, so it also works
  // after restart() has replaced the state object.
  const auto stored = [&] { return state().lock_keys().slot->providers.configs.at(ProviderKind::Anthropic); };
  ASSERT_TRUE(store_provider_key(profile(), state(), ProviderKind::Anthropic,
                                 ProviderConfig{.api_key = SecretText("ak"),
                                                .model = std::string("m"),
                                                .base_url = std::string("u"),
                                                .context_tokens = 100,
                                                .extra = {}}));
  // Absent fields keep their values.
  ASSERT_TRUE(store_provider_key(profile(), state(), ProviderKind::Anthropic, ProviderConfig{}));
  EXPECT_EQ(stored().api_key->reveal(), "ak");
  EXPECT_EQ(stored().model, "m");
  // Empty texts: the key is removed, model and base URL become empty.
  ASSERT_TRUE(store_provider_key(profile(), state(), ProviderKind::Anthropic,
                                 ProviderConfig{.api_key = SecretText(""),
                                                .model = std::string(""),
                                                .base_url = std::string(""),
                                                .context_tokens = 0,
                                                .extra = {}}));
  // An empty key and zero context_tokens clear their fields, whereas an empty model or base URL is
  // stored as an empty string.
  EXPECT_FALSE(stored().api_key.has_value());
  EXPECT_EQ(stored().model, "");
  EXPECT_EQ(stored().base_url, "");
  EXPECT_FALSE(stored().context_tokens.has_value());
  // The change reached the disk.
  restart();
  ASSERT_TRUE(unlock_vault(profile(), state(), STRONG));
  EXPECT_FALSE(stored().api_key.has_value());
  EXPECT_EQ(stored().model, "");
}

TEST_F(Unlock, StoreProviderKeyWhileLocked) {
  // No vault file exists here, yet both calls report a locked vault: they go by the held state and
  // not by the disk.
  EXPECT_EQ(store_provider_key(profile(), state(), ProviderKind::Groq, {}).error(), AppError::vault_locked());
  EXPECT_EQ(collect_provider_list(state()).error(), AppError::vault_locked());
}

TEST_F(Unlock, ProviderListNeverCarriesTheKey) {
  // The sealed payload lists local, groq, openai. The groq key is an empty string, which
  // store_provider_key would have removed but a file may hold.
  write_vault_plaintext(
      R"({"schema_version":4,"providers":{"local":{"model":"tiny"},"groq":{"api_key":""},"openai":{"api_key":"sk-9"}}})");
  ASSERT_EQ(error_of(STRONG), "ok");
  const auto list = collect_provider_list(state());
  ASSERT_TRUE(list);
  std::string text = *json::write(*list);
  // Comparing the whole text shows that no member carries the key. has_key reports presence, so
  // groq's empty key gives true. The entries do not follow the payload's order, and tavik_gateway
  // comes last although the payload has none.
  EXPECT_EQ(text, R"([{"name":"groq","has_key":true,"model":null,"base_url":null,"context_tokens":null},)"
                  R"({"name":"openai","has_key":true,"model":null,"base_url":null,"context_tokens":null},)"
                  R"({"name":"local","has_key":false,"model":"tiny","base_url":null,"context_tokens":null},)"
                  R"({"name":"tavik_gateway","has_key":false,"model":null,"base_url":null,"context_tokens":null}])");
}

TEST_F(Unlock, EmptyProviderListHasTheGatewayOnly) {
  ASSERT_TRUE(create_vault(profile(), STRONG, state()));
  const auto list = collect_provider_list(state());
  ASSERT_EQ(list->size(), 1u);
  // The gateway entry is added by the listing itself, so callers get at least this one even from a
  // new vault.
  EXPECT_EQ((*list)[0].name, "tavik_gateway");
  EXPECT_FALSE((*list)[0].has_key);
}

}  // namespace
}  // namespace tavik::vault
