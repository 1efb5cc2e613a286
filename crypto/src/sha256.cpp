/*
 * Computes SHA-256 digests through OpenSSL, in one call or piece by piece. The incremental object
 * starts its digest context when constructed and again after each finish, so it can hash one
 * message after another.
 */
#include "tavik/crypto/hash.h"

#include <openssl/evp.h>

#include "evp_pkey.h"
#include "fatal.h"

namespace tavik::crypto {

struct Sha256::Context {
  detail::MdCtx ctx;
};

namespace {
void start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) detail::fatal("SHA-256 set-up failed");
}
}  // namespace

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
  m_context->ctx.reset(EVP_MD_CTX_new());
  if (!m_context->ctx) detail::fatal("digest context allocation failed");
  start(m_context->ctx.get());
}

Sha256::~Sha256() = default;
// A moved-from object has a null context: it may be destroyed or assigned to, but not updated or
// finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(m_context->ctx.get(), data.data(), data.size()) != 1) detail::fatal("SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(m_context->ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    detail::fatal("SHA-256 finish failed");
  }
  // A finalised context takes no more data until it is initialised again.
  start(m_context->ctx.get());
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    detail::fatal("SHA-256 failed");
  }
  return out;
}

}  // namespace tavik::crypto
