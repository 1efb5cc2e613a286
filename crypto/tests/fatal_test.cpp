// A crypto failure stops the process naming what failed and why OpenSSL
// said it failed.

#include "../src/fatal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace tavik::crypto {
namespace {

// Leaves OpenSSL's own error for an unknown algorithm in the thread's queue.
void fail_a_fetch() { EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "NO-SUCH-CIPHER", nullptr)); }

TEST(CryptoFailure, OpenSslsQueuedReasonsAreTakenInOrderWithTheirDetail) {
  fail_a_fetch();
  const std::string reasons = detail::take_openssl_errors();
  EXPECT_NE(reasons.find("unsupported"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find("NO-SUCH-CIPHER"), std::string::npos) << reasons;
  EXPECT_TRUE(reasons.starts_with("error:")) << reasons;
  EXPECT_EQ(detail::take_openssl_errors(), "") << "the queue is empty once taken";
}

TEST(CryptoFailureDeathTest, TheMessageNamesOpenSslsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        fail_a_fetch();
        detail::fatal("AES-256-GCM key set-up failed");
      },
      "crypto failure: AES-256-GCM key set-up failed: error:[0-9A-F]+:.*unsupported");
  EXPECT_DEATH(detail::fatal("AES-GCM output of the wrong size"),
               "crypto failure: AES-GCM output of the wrong size: OpenSSL queued no error");
}

}  // namespace
}  // namespace tavik::crypto
