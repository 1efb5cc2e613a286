#include "gcm_context.h"

#include <optional>
#include <string_view>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include "fatal.h"
#include "tavik/base/ascii_case.h"

namespace tavik::crypto::detail {

namespace {

constexpr std::string_view CIPHER_NAME = "AES-256-GCM";

// Whether the provider's colon-separated name list holds the cipher's name.
bool names_cipher(const char* names) {
  std::string_view rest(names);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    if (base::equals_ignoring_ascii_case(name, CIPHER_NAME)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// The provider EVP picks for the cipher (configuration, properties). The
// fetched cipher is kept for the process, which keeps that provider loaded
// and so every function taken from it valid.
const OSSL_PROVIDER* cipher_provider() {
  static const OSSL_PROVIDER* const provider = [] {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, CIPHER_NAME.data(), nullptr);
    if (cipher == nullptr) fatal("AES-256-GCM is not available");
    return EVP_CIPHER_get0_provider(cipher);
  }();
  return provider;
}

struct Answer {
  GcmFunctions functions;
  // The provider's word that its answer may be kept (no_store was 0).
  bool storable = false;
};

// Asks the provider for its ciphers, copies AES-256-GCM's functions and
// hands the answer back, as the core does when it builds a cipher.
Answer ask_provider() {
  const OSSL_PROVIDER* provider = cipher_provider();
  int no_store = 0;
  const OSSL_ALGORITHM* algorithms = OSSL_PROVIDER_query_operation(provider, OSSL_OP_CIPHER, &no_store);
  const OSSL_DISPATCH* dispatch = nullptr;
  for (const OSSL_ALGORITHM* a = algorithms; a != nullptr && a->algorithm_names != nullptr; ++a) {
    if (names_cipher(a->algorithm_names)) {
      dispatch = a->implementation;
      break;
    }
  }
  const bool found = dispatch != nullptr;
  Answer answer;
  answer.storable = no_store == 0;
  GcmFunctions& f = answer.functions;
  f.provider_context = OSSL_PROVIDER_get0_provider_ctx(provider);
  for (; dispatch != nullptr && dispatch->function_id != 0; ++dispatch) {
    switch (dispatch->function_id) {
      case OSSL_FUNC_CIPHER_NEWCTX: f.newctx = OSSL_FUNC_cipher_newctx(dispatch); break;
      case OSSL_FUNC_CIPHER_FREECTX: f.freectx = OSSL_FUNC_cipher_freectx(dispatch); break;
      case OSSL_FUNC_CIPHER_ENCRYPT_INIT: f.encrypt_init = OSSL_FUNC_cipher_encrypt_init(dispatch); break;
      case OSSL_FUNC_CIPHER_DECRYPT_INIT: f.decrypt_init = OSSL_FUNC_cipher_decrypt_init(dispatch); break;
      case OSSL_FUNC_CIPHER_UPDATE: f.update = OSSL_FUNC_cipher_update(dispatch); break;
      case OSSL_FUNC_CIPHER_FINAL: f.final = OSSL_FUNC_cipher_final(dispatch); break;
      case OSSL_FUNC_CIPHER_GET_CTX_PARAMS: f.get_ctx_params = OSSL_FUNC_cipher_get_ctx_params(dispatch); break;
      case OSSL_FUNC_CIPHER_SET_CTX_PARAMS: f.set_ctx_params = OSSL_FUNC_cipher_set_ctx_params(dispatch); break;
      default: break;
    }
  }
  if (algorithms != nullptr) OSSL_PROVIDER_unquery_operation(provider, OSSL_OP_CIPHER, algorithms);
  if (!found) fatal("AES-256-GCM has no implementation in its provider");
  if (f.newctx == nullptr || f.freectx == nullptr || f.encrypt_init == nullptr || f.decrypt_init == nullptr ||
      f.update == nullptr || f.final == nullptr || f.get_ctx_params == nullptr || f.set_ctx_params == nullptr) {
    fatal("AES-256-GCM's provider lacks a cipher function");
  }
  return answer;
}

// The functions for a new context: those kept from the first answer when
// the provider allowed it, else a fresh answer.
GcmFunctions functions_for_a_context() {
  static const std::optional<GcmFunctions> kept = []() -> std::optional<GcmFunctions> {
    Answer first = ask_provider();
    if (!first.storable) return std::nullopt;
    return first.functions;
  }();
  return kept ? *kept : ask_provider().functions;
}

OSSL_PARAM tag_parameter(const std::uint8_t* tag) {
  // The provider reads an expected tag through a non-const pointer but
  // does not write through it.
  return OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, const_cast<std::uint8_t*>(tag),
                                           AES_GCM_TAG_BYTES);
}

}  // namespace

GcmContext::GcmContext(std::span<const std::uint8_t, AES_GCM_KEY_BYTES> key)
    : m_functions(functions_for_a_context()), m_context(m_functions.newctx(m_functions.provider_context)) {
  if (m_context == nullptr) fatal("cipher context allocation failed");
  // The key is expanded here, once; each message only sets its nonce and
  // the direction.
  if (m_functions.encrypt_init(m_context, key.data(), key.size(), nullptr, 0, nullptr) != 1) {
    fatal("AES-256-GCM key set-up failed");
  }
}

GcmContext::~GcmContext() { free_context(); }

void GcmContext::free_context() noexcept {
  if (m_context != nullptr) m_functions.freectx(m_context);
  m_context = nullptr;
}

GcmContext::GcmContext(GcmContext&& other) noexcept
    : m_functions(other.m_functions), m_context(std::exchange(other.m_context, nullptr)) {}

GcmContext& GcmContext::operator=(GcmContext&& other) noexcept {
  if (this != &other) {
    free_context();
    m_functions = other.m_functions;
    m_context = std::exchange(other.m_context, nullptr);
  }
  return *this;
}

void GcmContext::start(bool encrypt, std::span<const std::uint8_t, AES_GCM_NONCE_BYTES> nonce,
                       std::span<const std::uint8_t> aad) {
  // A null key keeps the expanded key; the nonce starts a new message in
  // the direction asked for.
  const int ok = encrypt ? m_functions.encrypt_init(m_context, nullptr, 0, nonce.data(), nonce.size(), nullptr)
                         : m_functions.decrypt_init(m_context, nullptr, 0, nonce.data(), nonce.size(), nullptr);
  if (ok != 1) fatal("AES-GCM nonce set-up failed");
  std::size_t written = 0;
  if (!aad.empty() && m_functions.update(m_context, nullptr, &written, aad.size(), aad.data(), aad.size()) != 1) {
    fatal("AES-GCM associated data failed");
  }
}

void GcmContext::update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() != in.size()) fatal("AES-GCM output of the wrong size");
  if (in.empty()) return;
  std::size_t written = 0;
  if (m_functions.update(m_context, out.data(), &written, out.size(), in.data(), in.size()) != 1 ||
      written != in.size()) {
    fatal("AES-GCM update failed");
  }
}

void GcmContext::finish_seal(std::span<std::uint8_t, AES_GCM_TAG_BYTES> tag) {
  std::size_t written = 0;
  if (m_functions.final(m_context, tag.data(), &written, 0) != 1) fatal("AES-GCM finish failed");
  OSSL_PARAM params[] = {tag_parameter(tag.data()), OSSL_PARAM_construct_end()};
  if (m_functions.get_ctx_params(m_context, params) != 1) fatal("AES-GCM tag failed");
}

bool GcmContext::finish_open(std::span<const std::uint8_t, AES_GCM_TAG_BYTES> tag) {
  const OSSL_PARAM params[] = {tag_parameter(tag.data()), OSSL_PARAM_construct_end()};
  if (m_functions.set_ctx_params(m_context, params) != 1) fatal("AES-GCM tag set-up failed");
  std::size_t written = 0;
  std::uint8_t unused[AES_GCM_TAG_BYTES];
  if (m_functions.final(m_context, unused, &written, 0) == 1) return true;
  // A tag that does not match is an answer, not a failure: nothing of it
  // stays in the thread's error queue for a later report.
  ERR_clear_error();
  return false;
}

}  // namespace tavik::crypto::detail
