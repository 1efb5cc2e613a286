// AES-256-GCM takes the cipher's functions from its provider the way
// OpenSSL's core does: every answer of the provider is handed back, and an
// answer the provider says may not be kept is asked for again for each new
// cipher object. A provider of the test's own stands in: it offers the
// default provider's AES-256-GCM, counts the questions and the answers
// handed back, and says whether its answer may be kept. Each case runs in a
// fresh process, so the process's first use of the cipher is the case's.

#include <gtest/gtest.h>
#include <openssl/core_dispatch.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hex.h"
#include "tavik/crypto/aead.h"

namespace tavik::crypto {
namespace {

using test::fixed;
using test::hex;
using test::unhex;

constexpr const char* PROVIDER_NAME = "tavik-test-gcm";

struct CountingProvider {
  OSSL_PROVIDER* fallback = nullptr;
  OSSL_ALGORITHM offered[2] = {};
  int no_store = 1;
  int questions = 0;
  int handed_back = 0;
};
CountingProvider counting;

const OSSL_ALGORITHM* query_operation(void*, int operation, int* no_store) {
  if (operation != OSSL_OP_CIPHER) return nullptr;
  ++counting.questions;
  *no_store = counting.no_store;
  return counting.offered;
}

void unquery_operation(void*, int operation, const OSSL_ALGORITHM*) {
  if (operation == OSSL_OP_CIPHER) ++counting.handed_back;
}

// The default provider's context stands for this provider's: the borrowed
// cipher functions read it.
int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** context) {
  static const OSSL_DISPATCH functions[] = {
      {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)()>(&query_operation)},
      {OSSL_FUNC_PROVIDER_UNQUERY_OPERATION, reinterpret_cast<void (*)()>(&unquery_operation)},
      {0, nullptr}};
  *out = functions;
  *context = OSSL_PROVIDER_get0_provider_ctx(counting.fallback);
  return 1;
}

[[noreturn]] void fail(const char* what, int got, int want) {
  std::fprintf(stderr, "%s: %d, want %d\n", what, got, want);
  std::exit(1);
}

// Installs the counting provider as the one AES-256-GCM is fetched from.
void install_counting_provider(int no_store) {
  counting.no_store = no_store;
  counting.fallback = OSSL_PROVIDER_load(nullptr, "default");
  int ignored = 0;
  const OSSL_ALGORITHM* ciphers = OSSL_PROVIDER_query_operation(counting.fallback, OSSL_OP_CIPHER, &ignored);
  for (const OSSL_ALGORITHM* a = ciphers; a != nullptr && a->algorithm_names != nullptr; ++a) {
    if (std::string_view(a->algorithm_names).starts_with("AES-256-GCM")) {
      counting.offered[0] = {a->algorithm_names, "provider=tavik-test-gcm", a->implementation, a->algorithm_description};
    }
  }
  if (counting.offered[0].implementation == nullptr) fail("the default provider's AES-256-GCM", 0, 1);
  if (OSSL_PROVIDER_add_builtin(nullptr, PROVIDER_NAME, &provider_init) != 1 ||
      OSSL_PROVIDER_load(nullptr, PROVIDER_NAME) == nullptr ||
      EVP_set_default_properties(nullptr, "?provider=tavik-test-gcm") != 1) {
    fail("the counting provider set up", 0, 1);
  }
}

// Seals and opens a published vector with a fresh object.
void seal_and_open_a_vector() {
  const auto key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto nonce = unhex("cafebabefacedbaddecaf888");
  const auto aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const auto plaintext = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
      "57ba637b39");
  Aes256Gcm gcm(fixed<32>(key));
  std::vector<std::uint8_t> sealed(plaintext.size() + AES_GCM_TAG_BYTES);
  gcm.seal(fixed<12>(nonce), aad, plaintext, sealed);
  if (hex(sealed) !=
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
      "0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b") {
    fail("the sealed vector matches", 0, 1);
  }
  std::vector<std::uint8_t> opened(plaintext.size());
  if (!gcm.open(fixed<12>(nonce), aad, sealed, opened) || opened != plaintext) fail("the vector opens", 0, 1);
}

void run_case(int no_store) {
  install_counting_provider(no_store);
  seal_and_open_a_vector();
  const int after_first = counting.questions;
  if (after_first == 0) fail("questions to the counting provider", 0, 1);
  seal_and_open_a_vector();
  seal_and_open_a_vector();
  // Every answer is handed back, whoever asked: OpenSSL's core or the cipher.
  if (counting.handed_back != counting.questions) fail("answers handed back", counting.handed_back, counting.questions);
  const int later = counting.questions - after_first;
  if (later != (no_store != 0 ? 2 : 0)) fail("questions for the two later objects", later, no_store != 0 ? 2 : 0);
  std::exit(0);
}

TEST(GcmProviderDeathTest, AnAnswerThatMayNotBeKeptIsAskedForAgainAndEveryAnswerIsHandedBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_case(1), ::testing::ExitedWithCode(0), "");
}

TEST(GcmProviderDeathTest, AnAnswerThatMayBeKeptIsAskedForOnceAndHandedBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_case(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavik::crypto
